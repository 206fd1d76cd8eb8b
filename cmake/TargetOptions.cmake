# SPDX-License-Identifier: MIT
# Compiler settings every target of ours gets, set per target rather than for the whole tree,
# so that third-party code built alongside is not held to them.
add_library(velkrand_options INTERFACE)
target_compile_options(velkrand_options INTERFACE -Wall -Wextra
    $<$<BOOL:${VELKRAND_WERROR}>:-Werror>)
if(VELKRAND_SANITIZE)
    target_compile_options(velkrand_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(velkrand_options INTERFACE -fsanitize=address,undefined)
endif()

# Gives a target of ours the project's settings; STATIC/INTERFACE libraries get an alias
# Velkrand::<name> with the velkrand_ prefix dropped.
function(velkrand_target target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    target_link_libraries(${target} PRIVATE velkrand_options)
endfunction()

function(velkrand_library name type)
    add_library(velkrand_${name} ${type} ${ARGN})
    add_library(Velkrand::${name} ALIAS velkrand_${name})
    if(type STREQUAL "INTERFACE")
        target_include_directories(velkrand_${name} INTERFACE
            $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
    else()
        # Only this folder's headers are this library's interface; a header of a library not
        # linked is not found, so a wrong-way include fails to build.
        target_include_directories(velkrand_${name} PUBLIC
            $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
        velkrand_target(velkrand_${name})
    endif()
endfunction()

# The distribution's hardening, as a Debian package build gets it from dpkg-buildflags (fortify,
# stack protector, relro and bind-now, PIE), for the optimised builds; the build type keeps its
# own -O and -g. Not with the sanitizers, which bring their own checks.
option(VELKRAND_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
if(VELKRAND_HARDENING AND NOT VELKRAND_SANITIZE)
    find_program(VELKRAND_DPKG_BUILDFLAGS dpkg-buildflags)
    if(VELKRAND_DPKG_BUILDFLAGS)
        foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${VELKRAND_DPKG_BUILDFLAGS} --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(flags UNIX_COMMAND "${flags}")
            list(FILTER flags EXCLUDE REGEX "^-(g|O.?|ffile-prefix-map=.*)$")
            set(hardening_${kind} ${flags})
        endforeach()
        set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
        target_compile_options(velkrand_options INTERFACE
            "$<${optimised}:${hardening_CPPFLAGS};${hardening_CXXFLAGS}>")
        target_link_options(velkrand_options INTERFACE "$<${optimised}:${hardening_LDFLAGS}>")
    else()
        message(WARNING "dpkg-buildflags (package dpkg-dev) not found: "
            "building without the distribution's hardening flags")
    endif()
endif()

# Code linked into a shared object must be position independent: every static library of ours
# that the target links, however indirectly, is built so. (Some Qt versions hand -fPIC to all
# that link them, others do not; the build does not lean on either.)
function(velkrand_position_independent_links target)
    set(pending ${target})
    set(seen)
    while(pending)
        list(POP_FRONT pending current)
        get_target_property(links ${current} LINK_LIBRARIES)
        if(NOT links)
            continue()
        endif()
        foreach(link IN LISTS links)
            if(NOT TARGET ${link})
                continue()
            endif()
            get_target_property(aliased ${link} ALIASED_TARGET)
            if(aliased)
                set(link ${aliased})
            endif()
            get_target_property(type ${link} TYPE)
            if(type STREQUAL "STATIC_LIBRARY" AND link MATCHES "^velkrand_"
                    AND NOT link IN_LIST seen)
                list(APPEND seen ${link})
                list(APPEND pending ${link})
                set_target_properties(${link} PROPERTIES POSITION_INDEPENDENT_CODE ON)
            endif()
        endforeach()
    endwhile()
endfunction()
