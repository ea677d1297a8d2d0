# Run after an install straight into a prefix (cmake --install build --prefix
# ~/.local): refreshes the MIME database and the desktop entries' cache there,
# so .vlt files get their type and Coffrix is offered to open them at once.
# Under DESTDIR -- a staging tree, as when packaging -- it does nothing: the
# package system's triggers do this on the system the package goes to.
if("$ENV{DESTDIR}" STREQUAL "")
    if(IS_ABSOLUTE "${COFFRIX_DATADIR}")
        set(datadir "${COFFRIX_DATADIR}")
    else()
        set(datadir "${CMAKE_INSTALL_PREFIX}/${COFFRIX_DATADIR}")
    endif()
    find_program(COFFRIX_UPDATE_MIME update-mime-database)
    find_program(COFFRIX_UPDATE_DESKTOP update-desktop-database)
    foreach(step "COFFRIX_UPDATE_MIME;mime" "COFFRIX_UPDATE_DESKTOP;applications")
        list(GET step 0 tool)
        list(GET step 1 folder)
        if(${tool})
            message(STATUS "Updating: ${datadir}/${folder}")
            execute_process(COMMAND "${${tool}}" "${datadir}/${folder}" RESULT_VARIABLE failed)
            if(failed)
                message(WARNING "${${tool}} ${datadir}/${folder} failed")
            endif()
        endif()
    endforeach()
endif()
