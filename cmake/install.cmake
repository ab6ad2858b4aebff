# What a user installs: the programs in bin/, the libraries in lib/ (they find each other
# through RPATH $ORIGIN/../lib), and in share/scrivo/ the list of component libraries that
# `scrivo register` registers for the user. Included after every area is added.

# Self-registering components, in the order they are registered (unregistered in reverse).
set(SCRIVO_COMPONENTS InstrumentIO QrlDiscovery Rastova Tavenor)
set(SCRIVO_LIBRARIES comrt commodule imaging scrivoui)
set(SCRIVO_PROGRAMS scrivo regsvr reg comcall tiff2bmp scpi imgconv analyzer-sim)

set(installed)
foreach(target IN LISTS SCRIVO_PROGRAMS SCRIVO_LIBRARIES SCRIVO_COMPONENTS)
  if(TARGET ${target})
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
