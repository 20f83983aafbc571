# How a library of this project becomes something another project can link: from this build
# tree (add_subdirectory) and from an installed prefix (find_package). Each library is one
# component with an export set of its own, so a consumer loads, and finds the dependencies of,
# only the components it asks for.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(INTEGRATIONS_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/integrations)

# Makes `target` the component integrations::<component>: the C++ standard its headers need,
# its include/ folder as the public include path, our warnings for its own sources only, and
# its library, headers and export set installed.
function(integrations_export_library target component)
  add_library(integrations::${component} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${component})
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The warnings target is ours alone: exported, it would impose our flags on consumers.
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:integrations_warnings>)

  install(TARGETS ${target} EXPORT integrations-${component}-targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.hpp")
  install(EXPORT integrations-${component}-targets NAMESPACE integrations::
          DESTINATION ${INTEGRATIONS_CONFIG_DIR})
endfunction()

# The package's entry point and version file, once every component is declared.
function(integrations_install_package)
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/integrationsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/integrationsConfig.cmake
    INSTALL_DESTINATION ${INTEGRATIONS_CONFIG_DIR})
  # Before 1.0 a minor release may change the API, so only the same minor version matches.
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/integrationsConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/integrationsConfig.cmake
                ${PROJECT_BINARY_DIR}/integrationsConfigVersion.cmake
          DESTINATION ${INTEGRATIONS_CONFIG_DIR})
endfunction()
