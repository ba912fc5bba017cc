# Included by ctest after a folder's discovered tests: the programs that start Chromium run one at a
# time, so that their time limits measure the browser rather than the load of the machine.
foreach(program chromium_web_view_tests editor_browser_tests host_editor_tests)
    if(${program}_TESTS)
        set_tests_properties(${${program}_TESTS} PROPERTIES RESOURCE_LOCK chromium)
    endif()
endforeach()
