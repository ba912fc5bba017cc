# brevanto_add_binary_data(target SOURCES files...)
# The resource table of juce_add_binary_data (namespace BinaryData, header BinaryData.h, one
# symbol per file such as AudioEngine_json), with what JUCE 7.0.5's version lacks: the table is
# rebuilt whenever an input changes, and an input may be a file that the build itself makes.
function(brevanto_add_binary_data target)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})

    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(outputs "${folder}/BinaryData.h")
    set(list_text "")
    set(index 0)

    foreach(source IN LISTS ARG_SOURCES)
        math(EXPR index "${index} + 1")
        list(APPEND outputs "${folder}/BinaryData${index}.cpp")
        get_filename_component(source "${source}" ABSOLUTE)
        string(APPEND list_text "${source}\n")
    endforeach()

    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${folder}/input_file_list" "${list_text}")

    add_custom_command(OUTPUT ${outputs}
        COMMAND juce::juceaide binarydata BinaryData BinaryData.h "${folder}" "${folder}/input_file_list"
        DEPENDS ${ARG_SOURCES} "${folder}/input_file_list"
        COMMENT "Embedding ${ARG_SOURCES}"
        VERBATIM)

    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} INTERFACE "${folder}")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
