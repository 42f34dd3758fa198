# The editor: the window with its web view, the page resources compiled in, and the web view
# helper program that every bundle carries next to the plug-in binary.
#
# The plug-in binary itself links neither GTK nor WebKit: the helper does, and the editor starts it
# as a child process (see webview/HelperProcess.h).

find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVEND_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)

set(KORVEND_WEBVIEW_HELPER korvend-webview)

# The page and the bridge script as BinaryData::index_html and BinaryData::bridge_js. The page is
# the built one (engine/wasm): the same document a browser opens, engine module included, though
# inside the plug-in the bridge stands in for Web Audio and nothing runs the module.
juce_add_binary_data(KorvendPageData
  HEADER_NAME BinaryData.h
  NAMESPACE BinaryData
  SOURCES
    ${KORVEND_PAGE}
    ${PROJECT_SOURCE_DIR}/page/bridge.js)
set_target_properties(KorvendPageData PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE regenerates its binary data only when the list of files changes; a change to the page or
# the bridge script must reach the plug-in's copy on the next build too.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_KorvendPageData/JuceLibraryCode/BinaryData1.cpp
  APPEND DEPENDS ${KORVEND_PAGE} ${PROJECT_SOURCE_DIR}/page/bridge.js)
add_dependencies(KorvendPageData korvend_page)

target_sources(KorvendDrums PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/WindowLimits.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/webview/WebBrowserComponent.cpp)
if(APPLE)
  target_sources(KorvendDrums PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webview/MacPeer.mm)
else()
  target_sources(KorvendDrums PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/webview/LinuxPeer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/webview/HelperProcess.cpp)
endif()
target_compile_definitions(KorvendDrums
  PUBLIC KORVEND_WITH_EDITOR=1
  PRIVATE HV_WEBVIEW_HELPER_NAME="${KORVEND_WEBVIEW_HELPER}")
target_link_libraries(KorvendDrums PUBLIC KorvendPageData)

# The helper: one WebKitGTK view in a GtkPlug, driven over two pipes.
add_executable(korvend_webview ${CMAKE_CURRENT_SOURCE_DIR}/webview/helper/WebViewHelper.cpp)
set_target_properties(korvend_webview PROPERTIES OUTPUT_NAME ${KORVEND_WEBVIEW_HELPER})
target_link_libraries(korvend_webview PRIVATE PkgConfig::KORVEND_WEBKIT)

# Next to the plug-in binary in every bundle, and next to the Standalone: the editor looks for it
# in the folder of the binary it was loaded from. Copied when a format is linked, and again on
# every build (the copy step below), so a rebuilt helper never leaves a stale one in a bundle.
set(korvend_webview_copies)
foreach(format VST3 LV2 Standalone)
  if(TARGET KorvendDrums_${format})
    add_dependencies(KorvendDrums_${format} korvend_webview)
    set(copy ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:korvend_webview>
             $<TARGET_FILE_DIR:KorvendDrums_${format}>/${KORVEND_WEBVIEW_HELPER})
    add_custom_command(TARGET KorvendDrums_${format} POST_BUILD COMMAND ${copy} VERBATIM)
    list(APPEND korvend_webview_copies COMMAND ${copy})
  endif()
endforeach()
if(korvend_webview_copies)
  add_custom_target(korvend_webview_bundled ALL ${korvend_webview_copies} VERBATIM)
  add_dependencies(korvend_webview_bundled korvend_webview)
  foreach(format VST3 LV2 Standalone)
    if(TARGET KorvendDrums_${format})
      add_dependencies(korvend_webview_bundled KorvendDrums_${format})
    endif()
  endforeach()
endif()
