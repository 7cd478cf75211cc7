# SPDX-License-Identifier: GPL-3.0-or-later
# Configures (the first time) and builds the Windows cross build in BINARY from the tree in SOURCE, so that
# the checks under Wine always run the Windows programs of the sources they are built from.
#   cmake -DSOURCE=... -DBINARY=... -P cmake/build_windows.cmake
if(NOT EXISTS ${BINARY}/build.ninja)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
                -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64-x86_64.cmake -DVORN_WITH_QT=OFF
        OUTPUT_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} COMMAND_ERROR_IS_FATAL ANY)
