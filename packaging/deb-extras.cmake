# CPack pre-build script: puts the files that belong to the .deb alone into
# the staged package tree, so no install() rule carries them: the compressed
# Debian changelog and lintian's overrides.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
    file(COPY "${CPACK_COFFRIX_DEBIAN_CHANGELOG}"
         DESTINATION "${usr}/share/doc/coffrix"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
    configure_file("${CPACK_COFFRIX_LINTIAN_OVERRIDES}" "${usr}/share/lintian/overrides/coffrix"
        COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
