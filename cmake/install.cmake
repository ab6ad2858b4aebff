# What a user installs. The programs and libraries keep a folder of their own,
# lib/scrivo/ (bin/, lib/ and share/scrivo/ inside, the build tree's layout), so that no
# library of ours lands beside the system's; bin/scrivo links to the host there. The
# desktop entry, icon, AppStream metadata and copyright go where the desktop looks.
# Included after every area is added.
set(SCRIVO_PRIVATE_DIR lib/scrivo)

# Self-registering components, in the order they are registered (unregistered in reverse).
set(SCRIVO_COMPONENTS InstrumentIO QrlDiscovery Rastova Tavenor)
set(SCRIVO_LIBRARIES comrt commodule imaging scrivoui)
set(SCRIVO_PROGRAMS scrivo regsvr reg comcall tiff2bmp scpi analyzer-sim)
# Built with the rest but left in the build: imgconv, the imaging library's benchmark tool,
# carries static copies of libtiff and its codecs for its start-up time.
set(SCRIVO_BUILT_ONLY imgconv)

# Each file gets the one folder it needs: a program lib/ beside its bin/, a library its
# own folder. The build tree has the same layout, so the build uses the same paths and the
# install copies files unchanged: an RPATH to be rewritten at install time would be padded
# with an empty entry, which the loader reads as the current folder (a library there
# would be loaded, and every start-up would search it).
set(installed)
foreach(target IN LISTS SCRIVO_PROGRAMS SCRIVO_LIBRARIES SCRIVO_COMPONENTS)
  if(TARGET ${target})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(rpath "$ORIGIN/../lib")
    else()
      set(rpath "$ORIGIN")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}"
                                               BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} RUNTIME DESTINATION ${SCRIVO_PRIVATE_DIR}/bin
                              LIBRARY DESTINATION ${SCRIVO_PRIVATE_DIR}/lib)
    list(APPEND installed ${target})
  endif()
endforeach()

set(components "# Component libraries (in lib/) that scrivo register registers, in order.\n")
foreach(target IN LISTS SCRIVO_COMPONENTS)
  if(TARGET ${target})
    string(APPEND components "$<TARGET_FILE_NAME:${target}>\n")
  endif()
endforeach()
# Beside the build's bin/ and lib/ as beside the installed ones, so that the build's own
# scrivo registers the build's components.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/share/scrivo/components CONTENT "${components}")
install(FILES ${CMAKE_BINARY_DIR}/share/scrivo/components
        DESTINATION ${SCRIVO_PRIVATE_DIR}/share/scrivo)

# The host on the PATH: a relative link, so that the tree can move (scrivo finds its
# folder through the link's target).
set(made ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${made})
file(CREATE_LINK ../${SCRIVO_PRIVATE_DIR}/bin/scrivo ${made}/scrivo SYMBOLIC)
install(FILES ${made}/scrivo DESTINATION bin)

set(desktop ${PROJECT_SOURCE_DIR}/desktop)
install(FILES ${desktop}/org.scrivo.Scrivo.desktop DESTINATION share/applications)
install(FILES ${desktop}/org.scrivo.Scrivo.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${desktop}/org.scrivo.Scrivo.metainfo.xml DESTINATION share/metainfo)
# Debian's changelog and the manual page, compressed as Debian wants them (no name or
# time in the header).
set(SCRIVO_MAINTAINER "Scrivo developers <maintainers@scrivo.invalid>"
    CACHE STRING "The package's maintainer, name and mail address")
configure_file(${desktop}/changelog.in ${made}/changelog @ONLY)
add_custom_command(OUTPUT ${made}/changelog.gz
  COMMAND gzip -9n -c ${made}/changelog > ${made}/changelog.gz
  DEPENDS ${made}/changelog VERBATIM)
add_custom_command(OUTPUT ${made}/scrivo.1.gz
  COMMAND gzip -9n -c ${desktop}/scrivo.1 > ${made}/scrivo.1.gz
  DEPENDS ${desktop}/scrivo.1 VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${made}/changelog.gz ${made}/scrivo.1.gz)
install(FILES ${desktop}/copyright ${made}/changelog.gz DESTINATION share/doc/scrivo)
install(FILES ${made}/scrivo.1.gz DESTINATION share/man/man1)

# Builds only what is installed (the release check builds this, not the tests).
foreach(target IN LISTS SCRIVO_BUILT_ONLY)
  if(TARGET ${target})
    list(APPEND installed ${target})
  endif()
endforeach()
add_custom_target(installed DEPENDS ${installed} compressed_docs)
