# What a user installs: the programs in bin/, the libraries in lib/ (they find each other
# through RPATH), and in share/scrivo/ the list of component libraries that
# `scrivo register` registers for the user. Included after every area is added.

# Self-registering components, in the order they are registered (unregistered in reverse).
set(SCRIVO_COMPONENTS InstrumentIO QrlDiscovery Rastova Tavenor)
set(SCRIVO_LIBRARIES comrt commodule imaging scrivoui)
set(SCRIVO_PROGRAMS scrivo regsvr reg comcall tiff2bmp scpi imgconv analyzer-sim)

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
    install(TARGETS ${target} RUNTIME DESTINATION bin LIBRARY DESTINATION lib)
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
install(FILES ${CMAKE_BINARY_DIR}/share/scrivo/components DESTINATION share/scrivo)

# Builds only what is installed (the release check builds this, not the tests).
add_custom_target(installed DEPENDS ${installed})
