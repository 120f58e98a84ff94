# cmake -DVERSION=x.y.z -DCHANGELOG=debian/changelog -P changelog_version.cmake
# The newest entry of the Debian changelog is of the project's version.
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^korvath \\(([^)-]+)-[^)]+\\) ")
    message(FATAL_ERROR "debian/changelog does not start with a korvath entry: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the project at ${VERSION}: "
        "add a changelog entry (dch -v ${VERSION}-1) or mend project(VERSION)")
endif()
