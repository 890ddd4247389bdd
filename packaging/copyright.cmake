# Writes the package's machine-readable copyright file (OUT) from the licence
# Setup shows (LICENCE), so there is one licence text.
file(READ ${LICENCE} text)
string(REGEX REPLACE "\r" "" text "${text}")
string(REGEX REPLACE "\n+$" "" text "${text}")
# Continuation lines start with a space; an empty line is a lone dot.
string(REPLACE "\n" "\n " text "${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
file(WRITE ${OUT}.tmp
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tovrin
Upstream-Contact: Korvex <support@korvex.com>

Files: *
Copyright: 2026 Korvex
License: Korvex-EULA
 ${text}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
