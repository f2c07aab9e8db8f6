# Kernel modules built against the installed Debian kernel headers (linux-headers-amd64's
# ABI), and the kernel image of the same ABI that the kernel tests boot.
#
# quorin_kernel_module(<name> SOURCES <file>...)
#   Copies the sources (a Kbuild file among them) into build/kernel/<name>, runs the kernel's
#   build there and puts <name>.ko into build/modules. Target: <name>-module.

execute_process(
    COMMAND dpkg-query -W -f=\${Depends} linux-headers-amd64
    OUTPUT_VARIABLE KERNEL_HEADERS_DEPENDS
    RESULT_VARIABLE KERNEL_HEADERS_RC
    ERROR_QUIET)
string(REGEX MATCH "linux-headers-[0-9][^ ,()]*-amd64" KERNEL_HEADERS_PACKAGE "${KERNEL_HEADERS_DEPENDS}")
set(KERNEL_DIR /usr/src/${KERNEL_HEADERS_PACKAGE})
if(NOT KERNEL_HEADERS_RC EQUAL 0 OR NOT KERNEL_HEADERS_PACKAGE OR NOT EXISTS ${KERNEL_DIR}/Makefile)
    message(FATAL_ERROR "The kernel headers of linux-headers-amd64 are missing (scripts/install-deps installs them)")
endif()
file(STRINGS ${KERNEL_DIR}/include/generated/utsrelease.h KERNEL_RELEASE REGEX "UTS_RELEASE")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" KERNEL_RELEASE "${KERNEL_RELEASE}")
set(KERNEL_MODULES_DIR ${CMAKE_BINARY_DIR}/modules)

function(quorin_kernel_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    set(work ${CMAKE_BINARY_DIR}/kernel/${name})
    add_custom_command(
        OUTPUT ${KERNEL_MODULES_DIR}/${name}.ko
        COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${KERNEL_MODULES_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy ${ARG_SOURCES} ${work}
        COMMAND $(MAKE) -C ${KERNEL_DIR} M=${work} KCFLAGS=-Werror modules
        COMMAND ${CMAKE_COMMAND} -E copy ${work}/${name}.ko ${KERNEL_MODULES_DIR}/${name}.ko
        DEPENDS ${ARG_SOURCES}
        COMMENT "Building the kernel module ${name} against ${KERNEL_HEADERS_PACKAGE}"
        VERBATIM)
    add_custom_target(${name}-module ALL DEPENDS ${KERNEL_MODULES_DIR}/${name}.ko)
endfunction()

# The kernel image of the headers' ABI and its modules, for the kernel tests: installed
# (linux-image-<abi>-amd64), or, where that package's install hooks could not run, unpacked
# into the build tree from apt's cache (scripts/install-deps leaves it there).
set(KERNEL_IMAGE /boot/vmlinuz-${KERNEL_RELEASE})
set(KERNEL_IMAGE_MODULES /lib/modules/${KERNEL_RELEASE})
if(NOT EXISTS ${KERNEL_IMAGE} OR NOT EXISTS ${KERNEL_IMAGE_MODULES}/modules.dep)
    set(unpacked ${CMAKE_BINARY_DIR}/kernel-image)
    if(NOT EXISTS ${unpacked}/lib/modules/${KERNEL_RELEASE}/modules.dep)
        file(GLOB debs /var/cache/apt/archives/linux-image-${KERNEL_RELEASE}_*.deb)
        if(debs)
            list(GET debs 0 deb)
            execute_process(COMMAND dpkg-deb -x ${deb} ${unpacked})
            execute_process(COMMAND depmod -b ${unpacked} ${KERNEL_RELEASE})
        endif()
    endif()
    set(KERNEL_IMAGE ${unpacked}/boot/vmlinuz-${KERNEL_RELEASE})
    set(KERNEL_IMAGE_MODULES ${unpacked}/lib/modules/${KERNEL_RELEASE})
endif()

# quorin_kernel_test(<name> SCRIPT <host script> [PROGRAMS <program>...])
#   One boot of the kernel under QEMU, driven by the host script (label kernel). The script
#   ends with 77 (skipped) only where QEMU cannot run at all. The PROGRAMS (our own test
#   tools) follow its arguments, for the guest.
function(quorin_kernel_test name)
    cmake_parse_arguments(ARG "" "SCRIPT" "PROGRAMS" ${ARGN})
    add_test(NAME ${name}
        COMMAND ${Python3_EXECUTABLE} ${ARG_SCRIPT} qemu-system-x86_64 ${KERNEL_IMAGE}
                ${KERNEL_IMAGE_MODULES} ${KERNEL_MODULES_DIR} ${CMAKE_BINARY_DIR}/kernel-test/${name}
                ${ARG_PROGRAMS})
    math(EXPR timeout "300 * ${QUORIN_TIMEOUT_FACTOR}")
    set_tests_properties(${name} PROPERTIES LABELS kernel SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
endfunction()
