#!/usr/bin/env bash
# Select boxes in the engine the page ships in: the program's own window (WebKitGTK) on a
# virtual display opens a generated S workspace in the dark theme and runs
# tests/desktop/select_walk.js in the frame of window_routes.sh; the walk fails when a select
# box is drawn by the toolkit (its grey button) or as a light or unreadable field. Leaves the
# walk's lines and a screenshot of each view (reminders.png, person-editor.png) in
# BUILD_DIR/desktop-selects/.
#   tests/desktop/window_selects.sh [BUILD_DIR]
here=$(cd "$(dirname "$0")" && pwd)
KITHWARD_WALK_SCRIPT="$here/select_walk.js" KITHWARD_WALK_OUT=desktop-selects KITHWARD_SMOKE_WALK_SECONDS=90 \
  exec "$here/window_routes.sh" "${1:-}"
