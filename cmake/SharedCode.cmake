# The plug-in's shared code: one static library that holds the JUCE modules and all of the
# project's own code, compiled once. The VST3 wrapper, the tests, the benchmarks and the tools
# link it instead of compiling JUCE again.

set(BREVANTO_SHARED_CODE BrevantoTessaline)

# JUCE configuration of the shared code. Everything that links it must see the same macros.
set(BREVANTO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0           # Debian strips the bundled FLAC and Ogg-Vorbis sources
    JUCE_USE_OGGVORBIS=0
    JUCE_PLUGINHOST_VST3=1    # the hosting processor and the project's own host load VST3s
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)

# Lets a test, benchmark or tool target compile against and link the shared code.
function(brevanto_use_shared_code target)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:${BREVANTO_SHARED_CODE},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:${BREVANTO_SHARED_CODE},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE ${BREVANTO_SHARED_CODE} brevanto_warnings)
endfunction()

# Adds the project's own sources to the shared code, with the project's warnings (the JUCE
# module sources in the same library keep JUCE's own).
function(brevanto_add_sources)
    target_sources(${BREVANTO_SHARED_CODE} PRIVATE ${ARGN})
    get_target_property(warnings brevanto_warnings INTERFACE_COMPILE_OPTIONS)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${BREVANTO_SHARED_CODE}
        PROPERTIES COMPILE_OPTIONS "${warnings}")
endfunction()
