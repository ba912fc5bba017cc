# JUCE as Debian installs it, with the fixes this project carries for that version.
#
# A fix is a patch of the framework's modules, cmake/patches/juce-<version>-<what>.patch (paths
# relative to the modules folder). For a version with patches, configuring makes a private copy
# of the package's modules in the build folder, applies the patches to it, and loads the
# package's own CMake configuration pointed at that copy; the system's JUCE stays untouched, and
# every target that uses a juce:: module (plug-in, tests, benchmarks, fuzzers, tools, in any
# sanitizer build) compiles the patched sources. The copy is made again only when a patch or the
# package's files change. A version without patches is used as it is installed.

set(BREVANTO_JUCE_VERSION 7.0.5 CACHE STRING "The JUCE version to build with (the package's config checks it exactly)")

set(BREVANTO_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/patches")

# Debian's package: the folder of JUCEConfig.cmake for the version, and the modules folder it
# names, in the prefixes that find_package searches.
function(_brevanto_find_juce_package version config_dir_var modules_dir_var)
    find_path(config_dir JUCEConfig.cmake
        PATH_SUFFIXES
            "lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${version}"
            "lib/cmake/JUCE-${version}"
            "share/cmake/JUCE-${version}"
        NO_CACHE)

    if(NOT config_dir)
        message(FATAL_ERROR "JUCE ${version}: no JUCEConfig.cmake found (Debian's juce-modules-source; "
                            "tools/install-dependencies.sh installs it)")
    endif()

    file(READ "${config_dir}/JUCEConfig.cmake" config)

    if(NOT config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
        message(FATAL_ERROR "JUCE ${version}: ${config_dir}/JUCEConfig.cmake does not name its modules folder")
    endif()

    set(${config_dir_var} "${config_dir}" PARENT_SCOPE)
    set(${modules_dir_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# What the copy is made from: the patches' text and the name, size and time of every file of the
# package's modules and configuration.
function(_brevanto_juce_inputs_digest result modules_dir config_dir copy_dir patches)
    # The copy's configuration names the folder it was made in.
    set(inputs "${copy_dir}\n")

    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" digest)
        string(APPEND inputs "${patch} ${digest}\n")
    endforeach()

    foreach(folder IN ITEMS "${modules_dir}" "${config_dir}")
        file(GLOB_RECURSE files LIST_DIRECTORIES FALSE "${folder}/*")
        list(SORT files)

        foreach(path IN LISTS files)
            file(SIZE "${path}" size)
            file(TIMESTAMP "${path}" time "%s" UTC)
            string(APPEND inputs "${path} ${size} ${time}\n")
        endforeach()
    endforeach()

    string(SHA256 digest "${inputs}")
    set(${result} "${digest}" PARENT_SCOPE)
endfunction()

# Makes (or keeps) <copy_dir>/modules, patched, and <copy_dir>/cmake, the package's
# configuration loading those modules.
function(_brevanto_make_patched_juce version config_dir modules_dir copy_dir patches)
    _brevanto_juce_inputs_digest(digest "${modules_dir}" "${config_dir}" "${copy_dir}" "${patches}")

    if(EXISTS "${copy_dir}/inputs.sha256")
        file(READ "${copy_dir}/inputs.sha256" previous)

        if(previous STREQUAL digest)
            return()
        endif()
    endif()

    find_program(BREVANTO_PATCH_PROGRAM patch)

    if(NOT BREVANTO_PATCH_PROGRAM)
        message(FATAL_ERROR "JUCE ${version}: the program patch is needed to apply cmake/patches "
                            "(Debian's package patch; tools/install-dependencies.sh installs it)")
    endif()

    message(STATUS "JUCE ${version}: a patched copy of ${modules_dir} in ${copy_dir}")

    # Made aside and moved in whole, so that a failed step never leaves a half-patched copy.
    set(work "${copy_dir}.new")
    file(REMOVE_RECURSE "${work}")
    file(COPY "${modules_dir}/" DESTINATION "${work}/modules")
    file(COPY "${config_dir}/" DESTINATION "${work}/cmake")

    foreach(patch IN LISTS patches)
        get_filename_component(patch_name "${patch}" NAME)

        # A dry run first: a patch that no longer applies changes nothing and says where.
        foreach(mode IN ITEMS --dry-run --no-backup-if-mismatch)
            execute_process(
                COMMAND "${BREVANTO_PATCH_PROGRAM}" -p1 --forward --batch ${mode}
                        --directory "${work}/modules" --input "${patch}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output)

            if(NOT status EQUAL 0)
                file(REMOVE_RECURSE "${work}")
                message(FATAL_ERROR "JUCE ${version}: the patch cmake/patches/${patch_name} no longer applies "
                                    "to ${modules_dir}:\n${output}")
            endif()
        endforeach()
    endforeach()

    # The copy keeps the package's file dates, so a file that a removed or changed patch no
    # longer touches would look older than what was built from it: every file of a new copy is
    # dated now, and everything built from the framework is built again.
    file(GLOB_RECURSE copied LIST_DIRECTORIES FALSE "${work}/modules/*")
    file(TOUCH_NOCREATE ${copied})

    # The package's configuration names its modules folder by absolute path.
    file(READ "${work}/cmake/JUCEConfig.cmake" config)
    string(REPLACE "\"${modules_dir}" "\"${copy_dir}/modules" config "${config}")
    file(WRITE "${work}/cmake/JUCEConfig.cmake" "${config}")

    file(REMOVE_RECURSE "${copy_dir}")
    file(RENAME "${work}" "${copy_dir}")
    file(WRITE "${copy_dir}/inputs.sha256" "${digest}")
endfunction()

file(GLOB BREVANTO_JUCE_PATCHES CONFIGURE_DEPENDS
    "${BREVANTO_JUCE_PATCH_DIR}/juce-${BREVANTO_JUCE_VERSION}-*.patch")
list(SORT BREVANTO_JUCE_PATCHES)

if(BREVANTO_JUCE_PATCHES)
    _brevanto_find_juce_package(${BREVANTO_JUCE_VERSION} juce_package_dir juce_modules_dir)
    set(juce_copy_dir "${CMAKE_BINARY_DIR}/juce-${BREVANTO_JUCE_VERSION}")
    _brevanto_make_patched_juce(${BREVANTO_JUCE_VERSION} "${juce_package_dir}" "${juce_modules_dir}"
                                "${juce_copy_dir}" "${BREVANTO_JUCE_PATCHES}")

    # Configure again when a patch, or a file that one patches, changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${BREVANTO_JUCE_PATCHES} "${juce_package_dir}/JUCEConfig.cmake")

    foreach(patch IN LISTS BREVANTO_JUCE_PATCHES)
        file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")

        foreach(target IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ [^/]*/([^\t\r]*).*$" "\\1" target "${target}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${juce_modules_dir}/${target}")
        endforeach()
    endforeach()

    # Set, not searched: a folder configured before keeps the package's own folder here.
    set(JUCE_DIR "${juce_copy_dir}/cmake" CACHE PATH "The JUCE package configuration" FORCE)
    find_package(JUCE ${BREVANTO_JUCE_VERSION} EXACT CONFIG REQUIRED)

    get_target_property(juce_loaded_from juce_core INTERFACE_JUCE_MODULE_PATH)

    if(NOT juce_loaded_from STREQUAL "${juce_copy_dir}/modules")
        message(FATAL_ERROR "JUCE ${BREVANTO_JUCE_VERSION}: the modules were loaded from ${juce_loaded_from}, "
                            "not from the patched copy in ${juce_copy_dir}/modules")
    endif()
else()
    # A JUCE_DIR left by an earlier configure may name this build's copy of another version.
    if(JUCE_DIR MATCHES "^${CMAKE_BINARY_DIR}/juce-")
        unset(JUCE_DIR CACHE)
    endif()

    find_package(JUCE ${BREVANTO_JUCE_VERSION} EXACT CONFIG REQUIRED)
endif()
