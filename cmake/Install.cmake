# Where an installation puts Korvath's files (GNU layout). The programs a user
# runs go to bin/; the virtual recorders' media tool and the ASPI layer library
# are private and go to libexec/korvath/ and lib/korvath/, which the programs
# find relative to their own folder, so any prefix works.
include(GNUInstallDirs)
set(KORVATH_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/korvath)
set(KORVATH_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/korvath)
file(RELATIVE_PATH KORVATH_BIN_TO_LIBEXECDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/korvath)
file(RELATIVE_PATH KORVATH_BIN_TO_PRIVATE_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/korvath)

# The programs' version, the same in every program of the project.
function(korvath_program_version target)
    target_compile_definitions(${target} PRIVATE KORVATH_VERSION="${PROJECT_VERSION}")
endfunction()
