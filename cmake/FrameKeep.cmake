# Build-wide settings and the helpers that test folders use.

if(WIN32)
    add_compile_definitions(STRSAFE_NO_DEPRECATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                            _WIN32_WINNT=0x0601)
    add_compile_options(-Wall -Wextra -Wno-unknown-pragmas -Wno-missing-field-initializers)
    # The same bytes from every build of one commit, wherever it is built: no source or build path
    # (file-prefix-map covers __FILE__ and debug info) and no link time stamp in the binaries.
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)
    add_link_options(-Wl,--no-insert-timestamp)
    if(FRAMEKEEP_RELEASE)
        add_link_options(-s)
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # A 32-bit module's exports are __stdcall, decorated _DllGetClassObject@12 and so on; its
        # .def names them undecorated, as COM and regsvr32 look them up, and the linker binds the
        # two on purpose.
        string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--enable-stdcall-fixup")
    endif()
else()
    add_compile_options(-Wall -Wextra)
    if(FRAMEKEEP_SANITIZE)
        add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()

# The product version as a header (fk_version): FRAMEKEEP_VERSION "0.9.8" and the like.
configure_file(${CMAKE_CURRENT_LIST_DIR}/FrameKeepVersion.h.in ${PROJECT_BINARY_DIR}/generated/FrameKeepVersion.h @ONLY)
add_library(fk_version INTERFACE)
target_include_directories(fk_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# GoogleTest from Debian's sources, built for the target at hand.
if(NOT FRAMEKEEP_FUZZ)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Under Wine every test needs the build's own prefix, pre-started by the "wine" fixture
# (see tests/CMakeLists.txt).
set(FRAMEKEEP_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# fk_add_test_folder(LIBS lib...): every *_test.cpp in the calling folder becomes one test
# program (named <folder>_<file>), linked with the folder's *_support.cpp files and LIBS.
function(fk_add_test_folder)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
    foreach(source ${tests})
        get_filename_component(stem ${source} NAME_WE)
        string(REGEX REPLACE "_test$" "" stem ${stem})
        set(name ${folder}_${stem})
        add_executable(${name} ${source} ${support})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name} PROPERTIES TIMEOUT 120 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        if(WIN32)
            set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
        endif()
    endforeach()
endfunction()

if(WIN32)
    # Both builds use a 64-bit prefix; its 32-bit side (Debian's wine32:i386) has a loader of its own.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(FRAMEKEEP_WINE /usr/lib/wine/wine64)
    else()
        set(FRAMEKEEP_WINE /usr/lib/wine/wine)
    endif()
    # For add_test and custom commands, where $<SEMICOLON> keeps the override list in one argument.
    set(FRAMEKEEP_WINE_ENV
        WINEPREFIX=${FRAMEKEEP_WINEPREFIX} WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=$<SEMICOLON>winealsa.drv=d")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${FRAMEKEEP_WINEPREFIX} ${FRAMEKEEP_WINE})
endif()
