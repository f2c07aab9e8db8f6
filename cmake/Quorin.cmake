# Helpers shared by every component.

# The wrapper that runs a command in private namespaces over a fresh appliance root.
set(QUORIN_SANDBOX ${CMAKE_SOURCE_DIR}/scripts/sandbox)

# quorin_add_gtest(<target> SOURCES <src>... [LIBS <lib>...] [SANDBOX] [TIMEOUT <s>])
#
# Builds a GoogleTest program into build/tests and registers each of its tests with
# CTest. With SANDBOX every test runs alone under scripts/sandbox, so that it may use the
# bus, SysV IPC, fixed ports and the appliance's paths without meeting other tests.
function(quorin_add_gtest target)
    cmake_parse_arguments(ARG "SANDBOX" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main
                          Threads::Threads)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(ARG_SANDBOX)
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${QUORIN_SANDBOX})
    endif()
    gtest_discover_tests(${target}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        PROPERTIES TIMEOUT ${ARG_TIMEOUT}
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
