# The development code-signing identity, made into the build tree (never into
# git) the first time the build runs, and kept afterwards so that bundles
# signed earlier stay valid. The root's key stays beside it so that tests can
# issue further identities under the same anchor.
set(OMBREL_DEV_IDENTITY_DIR "${CMAKE_BINARY_DIR}/dev-identity")
add_custom_command(
  OUTPUT "${OMBREL_DEV_IDENTITY_DIR}/anchor.pem" "${OMBREL_DEV_IDENTITY_DIR}/developer-id.p12"
         "${OMBREL_DEV_IDENTITY_DIR}/root.key"
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/make-dev-identity" "${OMBREL_DEV_IDENTITY_DIR}"
          --team "${OMBREL_TEAM_ID}"
  COMMENT "Making the development code-signing identity"
  VERBATIM)
add_custom_target(dev_identity ALL
  DEPENDS "${OMBREL_DEV_IDENTITY_DIR}/anchor.pem" "${OMBREL_DEV_IDENTITY_DIR}/developer-id.p12"
          "${OMBREL_DEV_IDENTITY_DIR}/root.key")
