# Deployment settings, fixed when the installer is built. The default build
# points the site and the capture endpoint at the local demo server.
set(OMBREL_SITE_ORIGIN "https://127.0.0.1:47443" CACHE STRING
    "Product site origin: release server base and the {site} of the agreement links")
set(OMBREL_CAPTURE_HOST "https://127.0.0.1:47443" CACHE STRING
    "Analytics capture host (events go to its /i/v0/e/)")
set(OMBREL_ANALYTICS_KEY "phc_ombrel_development" CACHE STRING "Analytics project key")
set(OMBREL_APPLICATIONS_DIR "/Applications" CACHE PATH "The Applications folder")
set(OMBREL_APP_BUNDLE_ID "com.veltrox.ombrel" CACHE STRING "The application's bundle identifier")
set(OMBREL_INSTALLER_BUNDLE_ID "com.veltrox.ombrel.installer" CACHE STRING "The installer's bundle identifier")
set(OMBREL_TEAM_ID "Q7W2M4R9XK" CACHE STRING "The maker's team identifier")
set(OMBREL_HDIUTIL "${CMAKE_BINARY_DIR}/bin/hdiutil" CACHE FILEPATH "hdiutil program")
set(OMBREL_SPCTL "${CMAKE_BINARY_DIR}/bin/spctl" CACHE FILEPATH "spctl program")
set(OMBREL_DITTO "${CMAKE_BINARY_DIR}/bin/ditto" CACHE FILEPATH "ditto program")
set(OMBREL_OPEN "${CMAKE_BINARY_DIR}/bin/open" CACHE FILEPATH "open program")
set(OMBREL_CODESIGN "${CMAKE_BINARY_DIR}/bin/codesign" CACHE FILEPATH "codesign program")
set(OMBREL_MV "/bin/mv" CACHE FILEPATH "mv program")
set(OMBREL_RM "/bin/rm" CACHE FILEPATH "rm program")
set(OMBREL_MKDIR "/bin/mkdir" CACHE FILEPATH "mkdir program (used by the administrator script)")
set(OMBREL_CHOWN "/bin/chown" CACHE FILEPATH "chown program (used by the administrator script)")
set(OMBREL_CHMOD "/bin/chmod" CACHE FILEPATH "chmod program (used by the administrator script)")
set(OMBREL_SYNC "/bin/sync" CACHE FILEPATH "sync program (used by the administrator script)")
set(OMBREL_EXCHANGE "${CMAKE_BINARY_DIR}/bin/exchange" CACHE FILEPATH
    "Program that swaps two names in one step (used by the administrator script)")
set(OMBREL_TRUST_ANCHORS "${CMAKE_BINARY_DIR}/dev-identity/anchor.pem" CACHE FILEPATH
    "PEM file of the code-signing trust anchors")
set(OMBREL_ELEVATION "/usr/bin/pkexec" CACHE FILEPATH "Program that runs a command as administrator")
set(OMBREL_EXTRA_CA "${CMAKE_BINARY_DIR}/demo-server/ca.pem" CACHE FILEPATH
    "Development only: an extra TLS certificate authority to trust (ignored when absent)")

configure_file("${CMAKE_CURRENT_LIST_DIR}/../src/deployment/Deployment.h.in"
               "${CMAKE_BINARY_DIR}/generated/deployment/Deployment.h" @ONLY)
add_library(ombrel_deployment INTERFACE)
target_include_directories(ombrel_deployment INTERFACE "${CMAKE_BINARY_DIR}/generated")
