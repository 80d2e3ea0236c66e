# The test that stands for a check whose tool is not installed: it fails and says what to install.
message(FATAL_ERROR "${TOOL} is not installed, so this check cannot run; install ${TOOL} "
                    "(Debian package ${TOOL}) and configure again.")
