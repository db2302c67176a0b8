# Installation: the programs (qvn-render, qvn-batch, qvn-dataset), the
# library (shared and static), its headers, the presets, a pkg-config file and a CMake
# package giving qvn::qvn; and a Debian package of the same through CPack
# (cpack -G DEB in the build folder).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qvn-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QVN_HAVE_APPS)
  install(TARGETS qvn-batch qvn-dataset RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS qvn_shared qvn_static EXPORT qvnTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qvn/qvn.h ${PROJECT_SOURCE_DIR}/include/qvn/qvn_math.h
              ${PROJECT_BINARY_DIR}/include/qvn/qvn_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvn)

# Man pages, from their scdoc sources in man/ (Debian scdoc); without scdoc
# they are left out and CMake says so.
find_program(QVN_SCDOC scdoc)
if(QVN_SCDOC)
  set(qvn_man_pages)
  foreach(page qvn-render qvn-batch qvn-dataset qvn-studio)
    set(man ${PROJECT_BINARY_DIR}/man/${page}.1)
    add_custom_command(OUTPUT ${man}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND ${QVN_SCDOC} < ${PROJECT_SOURCE_DIR}/man/${page}.1.scd > ${man}
                       DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1.scd VERBATIM)
    list(APPEND qvn_man_pages ${man})
  endforeach()
  add_custom_target(qvn_man ALL DEPENDS ${qvn_man_pages})
  install(FILES ${qvn_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc not found: the man pages are not built (apt-get install scdoc)")
endif()

# The README, the topic pages and the licence, where Debian keeps a package's
# documentation (the licence as its copyright file).
set(qvn_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/qvn)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${qvn_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${qvn_doc_dir} RENAME copyright)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${qvn_doc_dir}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The preset library, and where qvn_presets_dir finds it: relative to the
# library's or a program's own folder, so any prefix works.
set(qvn_presets_dest ${CMAKE_INSTALL_DATADIR}/qvn/presets)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/presets/ DESTINATION ${qvn_presets_dest}
        FILES_MATCHING PATTERN "*.json")
file(RELATIVE_PATH qvn_lib_to_presets /${CMAKE_INSTALL_LIBDIR} /${qvn_presets_dest})
file(RELATIVE_PATH qvn_bin_to_presets /${CMAKE_INSTALL_BINDIR} /${qvn_presets_dest})
target_compile_definitions(qvn_capi PRIVATE QVN_LIB_TO_PRESETS="${qvn_lib_to_presets}"
                                            QVN_BIN_TO_PRESETS="${qvn_bin_to_presets}"
                                            QVN_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                            QVN_SOURCE_PRESETS="${PROJECT_SOURCE_DIR}/presets")

set(qvn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qvn)
install(EXPORT qvnTargets NAMESPACE qvn:: DESTINATION ${qvn_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvnConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qvnConfig.cmake
                              INSTALL_DESTINATION ${qvn_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvnConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvnConfig.cmake ${PROJECT_BINARY_DIR}/qvnConfigVersion.cmake
        DESTINATION ${qvn_cmake_dir})

# The prefix is found from the file's own place, so the file is right
# wherever the tree is installed (cmake --install --prefix, the package).
file(RELATIVE_PATH qvn_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" qvn_pc_to_prefix "${qvn_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvn.pc.in ${PROJECT_BINARY_DIR}/qvn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME qvn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "qvn-render and libqvn: ${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "qvn-render developers <qvn-render@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Written out rather than found by dpkg-shlibdeps, which a build machine may lack.
# qvn-batch and qvn-dataset link libsndfile; the library links libcrypto.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
if(QVN_LIBCRYPTO_LINKS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libssl3 (>= 3.0)")
endif()
if(QVN_HAVE_APPS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndfile1 (>= 1.0.31)")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
