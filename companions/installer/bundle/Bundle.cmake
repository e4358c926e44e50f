# The installer's runnable prefix in the build folder: bin/tarnby-service-installer and
# share/tarnby-service-installer/ with the five package archives and the suite description
# (packages/), the string tables, the licence, the window layouts and the helper with its launch
# property list; bin/tarnby-bless installs that helper through pkexec. Installed, the prefix is
# /opt/tarnby-service-installer, the installer client the helper lists. The archives are packed from the built programs, and their MD5 digests are written
# into the installer's validation rows (library installer_rows), so that the program accepts
# exactly the bundle it was built with.
#
# The packing runs at the end of the top-level list, when every program it packs is known,
# whatever order the folders are read in.

set(INSTALLER_PREFIX ${CMAKE_BINARY_DIR}/installer)
set(INSTALLER_RESOURCES ${INSTALLER_PREFIX}/share/tarnby-service-installer)
set(INSTALLER_BUNDLE_SOURCE ${CMAKE_CURRENT_LIST_DIR})

# _installer_package(<archive name> MANIFEST <file> FILES <mode> <source> <path in archive> ...
#                    DEPENDS ...)
# Stages the manifest at the archive's root and each file at its path, then zips the stage.
function(_installer_package zip)
    cmake_parse_arguments(ARG "" "MANIFEST" "FILES;DEPENDS" ${ARGN})
    get_filename_component(stem ${zip} NAME_WLE)
    get_filename_component(manifestName ${ARG_MANIFEST} NAME)
    set(stage ${CMAKE_BINARY_DIR}/installer-stage/${stem})
    set(archive ${INSTALLER_RESOURCES}/packages/${zip})
    set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
                 COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${INSTALLER_RESOURCES}/packages
                 COMMAND ${CMAKE_COMMAND} -E copy ${ARG_MANIFEST} ${stage}/)
    set(tops ${manifestName})
    set(files ${ARG_FILES})
    while(files)
        list(POP_FRONT files mode source path)
        list(APPEND commands COMMAND install -D -m ${mode} ${source} ${stage}/${path})
        string(REGEX REPLACE "/.*" "" top "${path}")
        list(APPEND tops "${top}")
    endwhile()
    list(REMOVE_DUPLICATES tops)
    add_custom_command(
        OUTPUT ${archive}
        ${commands}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
        COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
                ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip -- ${tops}
        # The stage holds copies of the programs; only the archive is kept.
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
        DEPENDS ${ARG_MANIFEST} ${ARG_DEPENDS}
        COMMENT "Packing ${zip}"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY INSTALLER_ARCHIVES ${archive})
endfunction()

function(_installer_bundle INSTALLER_RESOURCES src)
    set(manifests ${src}/manifests)
    set(app "Veltro App.app/Contents")
    set(service "Services/Tarnby Service.app/Contents")

    _installer_package(com.tarnby.service.zip
        MANIFEST ${manifests}/com.tarnby.service_v2024.0.0_ztmanifest.xml
        FILES 0644 ${src}/com.tarnby.service.plist com.tarnby.service.plist
              0644 ${src}/service-Info.plist "${service}/Info.plist"
              0755 $<TARGET_FILE:tarnby-service> "${service}/MacOS/tarnby-service"
              0755 $<TARGET_FILE:qv1> Tools/qv1
              0755 ${src}/start-service.sh scripts/start-service.sh
              0755 $<TARGET_FILE:tarnby-launch> scripts/tarnby-launch
              0644 ${src}/tarnby-launch.service scripts/tarnby-launch.service
              0755 $<TARGET_FILE:tarnby-launch> Tools/tarnby-launch
        DEPENDS tarnby-service qv1 tarnby-launch ${src}/com.tarnby.service.plist
                ${src}/service-Info.plist ${src}/start-service.sh ${src}/tarnby-launch.service)

    # The desktop application joins its bundle once it builds.
    set(appFiles 0644 ${src}/app-Info.plist "${app}/Info.plist"
                 0644 ${src}/veltro-app.desktop "${app}/Resources/veltro-app.desktop")
    set(appDepends ${src}/app-Info.plist ${src}/veltro-app.desktop)
    # The application's string tables, placed where the program reads them.
    file(GLOB translations CONFIGURE_DEPENDS ${VELTRO_APP_TRANSLATIONS}/*.json)
    foreach(table ${translations})
        get_filename_component(tableName ${table} NAME)
        list(APPEND appFiles 0644 ${table} translations/${tableName})
        list(APPEND appDepends ${table})
    endforeach()
    if(TARGET veltro-app)
        list(APPEND appFiles 0755 $<TARGET_FILE:veltro-app> "${app}/MacOS/veltro-app")
        list(APPEND appDepends veltro-app)
    endif()
    _installer_package(com.tarnby.app.zip
        MANIFEST ${manifests}/net.veltro.app-manager_v2024.0.0_ztmanifest.xml
        FILES ${appFiles} DEPENDS ${appDepends})

    set(notify ${PROJECT_SOURCE_DIR}/companions/qvnotify/data)
    set(notifyStrings ${PROJECT_SOURCE_DIR}/companions/qvnotify/translations/qvnotify_en_US.json)
    _installer_package(net.veltro.qvnotify.zip
        MANIFEST ${manifests}/net.veltro.qvnotify_v1.0.0_ztmanifest.xml
        FILES 0755 $<TARGET_FILE:qvnotify_program> qvnotify/qvnotify
              0644 ${notify}/qvnotify.desktop qvnotify/qvnotify.desktop
              0644 ${notifyStrings} qvnotify/translations/qvnotify_en_US.json
        DEPENDS qvnotify_program ${notify}/qvnotify.desktop ${notifyStrings})

    set(redirect ${PROJECT_SOURCE_DIR}/companions/qvredirect/data)
    _installer_package(net.veltro.qvredirect.zip
        MANIFEST ${manifests}/net.veltro.qvredirect_v1.0.0_ztmanifest.xml
        FILES 0755 $<TARGET_FILE:qvredirect_program> qvredirect.app/qvredirect
              0644 ${redirect}/com.tarnby.application-manager.desktop
                   qvredirect.app/com.tarnby.application-manager.desktop
              0644 ${redirect}/qvredirect-maintenance.desktop
                   qvredirect.app/qvredirect-maintenance.desktop
        DEPENDS qvredirect_program ${redirect}/com.tarnby.application-manager.desktop
                ${redirect}/qvredirect-maintenance.desktop)

    # The uninstaller's archive is packed beside the uninstaller; the bundle carries a copy.
    get_property(uninstaller GLOBAL PROPERTY TARNBY_UNINSTALLER_PACKAGE)
    set(uninstallerCopy ${INSTALLER_RESOURCES}/packages/com.tarnby.ztuninstaller.zip)
    add_custom_command(
        OUTPUT ${uninstallerCopy}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${INSTALLER_RESOURCES}/packages
        COMMAND ${CMAKE_COMMAND} -E copy ${uninstaller} ${uninstallerCopy}
        DEPENDS ${uninstaller} ztuninstaller_package
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY INSTALLER_ARCHIVES ${uninstallerCopy})

    # The other resources, copied as they are.
    set(resources)
    foreach(pair "${src}/suite.json;packages/suite.json"
                 "${src}/ztstrings.xml;ztstrings.xml"
                 "${src}/ZTS_license.rtf;ZTS_license.rtf"
                 "${src}/../layouts/MainWindow.ui;MainWindow.ui"
                 "${src}/../layouts/ZTEULAWindowController.ui;ZTEULAWindowController.ui"
                 "${src}/../layouts/WelcomeView.ui;WelcomeView.ui"
                 "${src}/../layouts/SelectionView.ui;SelectionView.ui"
                 "${src}/../layouts/InstallationView.ui;InstallationView.ui"
                 "${src}/../layouts/FinalBillboardView.ui;FinalBillboardView.ui"
                 "${PROJECT_SOURCE_DIR}/deploy/stagehand/resources/net.veltro.stagehand.plist;net.veltro.stagehand.plist")
        list(GET pair 0 from)
        list(GET pair 1 to)
        add_custom_command(
            OUTPUT ${INSTALLER_RESOURCES}/${to}
            COMMAND ${CMAKE_COMMAND} -E copy ${from} ${INSTALLER_RESOURCES}/${to}
            DEPENDS ${from}
            VERBATIM)
        list(APPEND resources ${INSTALLER_RESOURCES}/${to})
    endforeach()
    # A link, not a copy: the helper is large in the sanitizer builds.
    add_custom_command(
        OUTPUT ${INSTALLER_RESOURCES}/stagehand
        COMMAND ${CMAKE_COMMAND} -E rm -f ${INSTALLER_RESOURCES}/stagehand
        COMMAND ${CMAKE_COMMAND} -E create_hardlink $<TARGET_FILE:stagehand>
                ${INSTALLER_RESOURCES}/stagehand
        DEPENDS stagehand
        VERBATIM)
    list(APPEND resources ${INSTALLER_RESOURCES}/stagehand)
    # The program pkexec runs to install the helper above for a user who is not root; it finds
    # the helper from its own place, bin/ beside the installer.
    get_filename_component(prefix ${INSTALLER_RESOURCES} DIRECTORY)
    get_filename_component(prefix ${prefix} DIRECTORY)
    add_custom_command(
        OUTPUT ${prefix}/bin/tarnby-bless
        COMMAND ${CMAKE_COMMAND} -E make_directory ${prefix}/bin
        COMMAND ${CMAKE_COMMAND} -E rm -f ${prefix}/bin/tarnby-bless
        COMMAND ${CMAKE_COMMAND} -E create_hardlink $<TARGET_FILE:tarnby-bless>
                ${prefix}/bin/tarnby-bless
        DEPENDS tarnby-bless
        VERBATIM)
    list(APPEND resources ${prefix}/bin/tarnby-bless)

    # The validation rows with the digests of the archives just packed.
    get_property(archives GLOBAL PROPERTY INSTALLER_ARCHIVES)
    set(rows ${CMAKE_BINARY_DIR}/installer-rows/InstallerValidationRows.cpp)
    add_custom_command(
        OUTPUT ${rows}
        COMMAND ${CMAKE_COMMAND} -DPACKAGES=${INSTALLER_RESOURCES}/packages
                -DTEMPLATE=${src}/InstallerValidationRows.cpp.in -DOUTPUT=${rows}
                -P ${src}/WriteDigests.cmake
        DEPENDS ${archives} ${src}/InstallerValidationRows.cpp.in ${src}/WriteDigests.cmake
        COMMENT "Recording the installer archives' digests"
        VERBATIM)
    add_custom_target(installer_bundle ALL DEPENDS ${archives} ${resources} ${rows})
    add_library(installer_rows STATIC ${rows})
    target_link_libraries(installer_rows PUBLIC installer)
    add_dependencies(installer_rows installer_bundle)
    target_link_libraries(tarnby-service-installer PRIVATE installer_rows)
endfunction()

# The folders go in as values: the call runs in the top-level folder's scope.
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL
               _installer_bundle \"${INSTALLER_RESOURCES}\" \"${INSTALLER_BUNDLE_SOURCE}\")")
