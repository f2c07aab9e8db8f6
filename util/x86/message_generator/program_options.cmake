# The bus monitor's per-message option groups: group builders, record parsers and the send
# step, generated at build time from messages.def beside the catalogue (included from this
# folder's CMakeLists.txt after MESSAGES_GENERATED_DIR and MESSAGES_DATA are set).

set(PROGRAM_OPTIONS_GENERATOR
    ${CMAKE_CURRENT_LIST_DIR}/gen_program_options.py
    ${CMAKE_CURRENT_LIST_DIR}/catalogue.py)
set(PROGRAM_OPTIONS_OUTPUTS
    ${MESSAGES_GENERATED_DIR}/message_options.h
    ${MESSAGES_GENERATED_DIR}/message_options.cpp
    ${MESSAGES_GENERATED_DIR}/message_send_options.cpp)

add_custom_command(
    OUTPUT ${PROGRAM_OPTIONS_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/gen_program_options.py
            ${MESSAGES_DATA} ${MESSAGES_GENERATED_DIR}
    DEPENDS ${PROGRAM_OPTIONS_GENERATOR} ${MESSAGES_DATA}
    COMMENT "Generating the bus monitor's option groups from messages.def"
    VERBATIM)

find_package(Boost 1.74 REQUIRED COMPONENTS program_options)

add_library(message_options STATIC ${PROGRAM_OPTIONS_OUTPUTS})
target_include_directories(message_options PUBLIC ${MESSAGES_GENERATED_DIR})
target_link_libraries(message_options PUBLIC messages ipc Boost::program_options)
