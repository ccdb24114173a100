#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless each manual page given renders without a single warning: a
# line of a picture that starts with a dot, say, is taken as an unknown
# request and vanishes from the page, which groff only warns about.
#   check-man-pages.sh PAGE...
set -u
status=0
for page in "$@"; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ $? -ne 0 ] || [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        status=1
    else
        echo "$page: renders cleanly"
    fi
done
exit $status
