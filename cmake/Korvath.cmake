# korvath_library(NAME GLOB <patterns...> [EXCLUDE <files...>] [DEPS <targets...>])
# A static library of the sources that match the patterns; an interface library
# while the folder has none yet, so that dependents link either way.
function(korvath_library name)
    cmake_parse_arguments(ARG "" "" "GLOB;EXCLUDE;DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_GLOB})
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "/${ex}$")
    endforeach()
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# korvath_tests(NAME GLOB <patterns...> DEPS <targets...>)
# One test program of every test source that matches; each test case is its own CTest test.
function(korvath_tests name)
    cmake_parse_arguments(ARG "" "" "GLOB;DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_GLOB})
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvath_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "KORVATH_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORVATH_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# korvath_front_end(TARGET...): the targets see the engine through the facade's
# public headers only. Their include path is the public folder and a folder of
# links to the front ends' own source folders, never the source tree, so that
# an include of an engine internal does not compile.
function(korvath_front_end)
    set(links ${CMAKE_BINARY_DIR}/front)
    foreach(dir app SkinControl res)
        if(EXISTS ${CMAKE_SOURCE_DIR}/${dir} AND NOT EXISTS ${links}/${dir})
            file(MAKE_DIRECTORY ${links})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${links}/${dir} SYMBOLIC)
        endif()
    endforeach()
    foreach(target IN LISTS ARGN)
        get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
        if(NOT dirs)
            set(dirs "")
        endif()
        list(REMOVE_ITEM dirs ${CMAKE_SOURCE_DIR})
        list(APPEND dirs ${links} ${CMAKE_BINARY_DIR}/public)
        set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES ${dirs})
    endforeach()
endfunction()
