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
