# The window shell's start-up and the embedded interface (`ostrel_shell`).
#
# The interface is built once per change of ui/ (its sources, entry document,
# package and build files), into the build folder rather than ui/dist, so
# that several build folders never write one output. Its files are then
# compressed into a generated table by scripts/embed-assets.
find_program(NPM_PROGRAM npm)
find_program(NODE_PROGRAM node)
if(NOT NPM_PROGRAM OR NOT NODE_PROGRAM)
  message(FATAL_ERROR "The interface needs node and npm: run scripts/setup")
endif()
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(ui_dir ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${ui_dir}/src/*)
foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
  if(EXISTS ${ui_dir}/${f})
    list(APPEND ui_inputs ${ui_dir}/${f})
  endif()
endforeach()
set(ui_dist ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
set(ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
add_custom_command(OUTPUT ${ui_stamp}
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${ui_dist} --emptyOutDir --logLevel error
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
  WORKING_DIRECTORY ${ui_dir}
  DEPENDS ${ui_inputs}
  COMMENT "Building the interface"
  VERBATIM)

set(assets_table ${CMAKE_CURRENT_BINARY_DIR}/assets_table.cpp)
add_custom_command(OUTPUT ${assets_table}
  COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/scripts/embed-assets ${ui_dist} ${assets_table}
  DEPENDS ${ui_stamp} ${CMAKE_SOURCE_DIR}/scripts/embed-assets
  COMMENT "Embedding the interface"
  VERBATIM)

file(GLOB start_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shell/start*.cpp)
add_library(ostrel_shell STATIC ${start_sources} ${CMAKE_CURRENT_SOURCE_DIR}/shell/assets.cpp ${assets_table})
target_link_libraries(ostrel_shell PUBLIC ovelta_shell ostrel_platform_gtk PkgConfig::BROTLIDEC PRIVATE ovelta_print)
