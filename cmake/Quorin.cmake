# Helpers shared by every component.

# The wrapper that runs a command in private namespaces over a fresh appliance root.
set(QUORIN_SANDBOX ${CMAKE_SOURCE_DIR}/scripts/sandbox)

# quorin_add_gtest(<target> SOURCES <src>... [LIBS <lib>...] [SANDBOX] [TIMEOUT <s>]
#                  [LABELS <label>...] [RUN_SERIAL] [FIXTURES <fixture>...])
#
# Builds a GoogleTest program into build/tests and registers each of its tests with
# CTest. With SANDBOX every test runs alone under scripts/sandbox, so that it may use the
# bus, SysV IPC, fixed ports and the appliance's paths without meeting other tests. With
# RUN_SERIAL its tests run alone (for tests that time a daemon's own waits); otherwise tests
# labelled long or slow start before the others. FIXTURES names the test fixtures
# (FIXTURES_REQUIRED) its tests need, e.g. generated media. Every test program links
# test-support (test/support: the launcher of programs under test).
function(quorin_add_gtest target)
    cmake_parse_arguments(ARG "SANDBOX;RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} test-support GTest::gmock GTest::gtest GTest::gtest_main
                          Threads::Threads)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QUORIN_TIMEOUT_FACTOR}")
    # The programs' own bounds on waits (a daemon's start) grow by the same factor.
    target_compile_definitions(${target} PRIVATE QUORIN_TIME_FACTOR=${QUORIN_TIMEOUT_FACTOR})
    if(QUORIN_SANITIZE STREQUAL "address")
        # GoogleTest's assertions take their operands by reference, and the tests compare
        # fields of the packed bus records: the test programs' own code is not checked for
        # alignment (the libraries and programs under test are).
        target_compile_options(${target} PRIVATE -fno-sanitize=alignment)
    endif()
    if(ARG_SANDBOX)
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${QUORIN_SANDBOX})
    endif()
    set(label_properties)
    if(ARG_LABELS)
        set(label_properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_RUN_SERIAL)
        # Timing a daemon's own waits: run alone, away from the load of the others.
        list(APPEND label_properties RUN_SERIAL TRUE)
    elseif("long" IN_LIST ARG_LABELS OR "slow" IN_LIST ARG_LABELS)
        # Tests that wait tens of seconds start first (a fresh build directory has no
        # measured costs yet), so that none of them starts late and holds up the end of a
        # parallel run.
        list(APPEND label_properties COST 1000)
    endif()
    if(ARG_FIXTURES)
        list(APPEND label_properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    gtest_discover_tests(${target}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${label_properties}
        DISCOVERY_TIMEOUT 60)
endfunction()

# quorin_add_sandbox_test(<name> COMMAND <cmd> [<arg>...])
#
# Registers a plain command (a script, a program with arguments) as a test that runs
# under scripts/sandbox.
function(quorin_add_sandbox_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND" ${ARGN})
    add_test(NAME ${name} COMMAND ${QUORIN_SANDBOX} ${ARG_COMMAND}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    if(ARG_TIMEOUT)
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QUORIN_TIMEOUT_FACTOR}")
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

# quorin_add_benchmark(<target> SOURCES <src>... [LIBS <lib>...])
#
# Builds a Google Benchmark program into build/bench. Benchmarks are run by hand
# (build/bench/<target>), never by the tests.
function(quorin_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# ---- Sanitizers and fuzzing ----
#
# QUORIN_SANITIZE selects a sanitizer build: empty (none), "address" (AddressSanitizer
# with UndefinedBehaviorSanitizer) or "thread" (ThreadSanitizer). Every target of the
# tree is instrumented; undefined behaviour stops the program at the first finding.
# QUORIN_USE_TCMALLOC tells the components whether to link tcmalloc: never in a
# sanitizer build, whose runtime brings its own allocator.
set(QUORIN_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (address+undefined) or thread")
set_property(CACHE QUORIN_SANITIZE PROPERTY STRINGS "" address thread)
option(QUORIN_USE_TCMALLOC "Link tcmalloc into the programs that use it" ON)
option(QUORIN_FUZZ "Build the libFuzzer programs (clang only); target 'fuzzers'" OFF)

# Time limits of tests grow by this factor in a sanitizer build.
set(QUORIN_TIMEOUT_FACTOR 1)
if(QUORIN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    set(QUORIN_TIMEOUT_FACTOR 3)
elseif(QUORIN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    set(QUORIN_TIMEOUT_FACTOR 5)
elseif(NOT QUORIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORIN_SANITIZE must be empty, 'address' or 'thread', not '${QUORIN_SANITIZE}'")
endif()
if(NOT QUORIN_SANITIZE STREQUAL "")
    set(QUORIN_USE_TCMALLOC OFF)
endif()

if(QUORIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QUORIN_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # Coverage feedback for every library the fuzzers link; the fuzzers themselves link
    # the libFuzzer runtime.
    add_compile_options(-fsanitize=fuzzer-no-link)
    add_custom_target(fuzzers)
endif()

# The list of fuzzers that scripts/fuzz runs: one line per fuzzer,
# "<name> <program> <seed corpus dir> <sandbox 0|1>".
set(QUORIN_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.list)
file(WRITE ${QUORIN_FUZZ_LIST} "")

# quorin_add_fuzzer(<name> SOURCES <src>... [LIBS <lib>...] CORPUS <dir> [SANDBOX])
#
# The sources define LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize). With
# QUORIN_FUZZ this builds the libFuzzer program build/fuzz/<name>, part of the target
# 'fuzzers' that `make fuzz` builds and runs. In every other build it builds the replay
# program build/tests/<name>_replay (the same sources and a replay main) and registers
# the test <name>_corpus, which feeds it every file of the seed corpus <dir> (relative
# to the calling CMakeLists.txt). With SANDBOX both run under scripts/sandbox.
function(quorin_add_fuzzer name)
    cmake_parse_arguments(ARG "SANDBOX" "CORPUS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_CORPUS)
        message(FATAL_ERROR "quorin_add_fuzzer(${name}): CORPUS is required")
    endif()
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_SANDBOX)
        set(sandbox 1)
    else()
        set(sandbox 0)
    endif()
    if(QUORIN_FUZZ)
        add_executable(${name} ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
        add_dependencies(fuzzers ${name})
        file(APPEND ${QUORIN_FUZZ_LIST} "${name} ${CMAKE_BINARY_DIR}/fuzz/${name} ${corpus} ${sandbox}\n")
    else()
        add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
        target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} Threads::Threads)
        set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        if(ARG_SANDBOX)
            add_test(NAME ${name}_corpus COMMAND ${QUORIN_SANDBOX} $<TARGET_FILE:${name}_replay> ${corpus}
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        else()
            add_test(NAME ${name}_corpus COMMAND ${name}_replay ${corpus}
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        endif()
        if(NOT ARG_TIMEOUT)
            set(ARG_TIMEOUT 60)
        endif()
        math(EXPR timeout "${ARG_TIMEOUT} * ${QUORIN_TIMEOUT_FACTOR}")
        set_tests_properties(${name}_corpus PROPERTIES TIMEOUT ${timeout} LABELS fuzz-corpus)
    endif()
endfunction()
