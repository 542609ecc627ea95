// The home of one run of the program's window on a virtual display (the window's probe,
// tests/desktop/window_smoke_main.cpp): its folders made, the workspace remembered as the
// one to reopen, and the environment the window runs in, with the probe's walk `script`
// stopped after `seconds`. Shared by the window benches. The engine draws as it does for a
// user of this machine: no variable of its own is set here, the program chooses.
import fs from 'node:fs';
import path from 'node:path';
import { TIME_ZONE } from '../tests/e2e/support.mjs';

export function windowEnvironment(home, workspace, script, seconds) {
  for (const dir of ['config/com.kithward.desktop', 'cache', 'data']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  fs.mkdirSync(path.join(home, 'runtime'), { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(home, 'config/com.kithward.desktop/workspace-selection.json'), JSON.stringify({ path: workspace }));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
    TZ: TIME_ZONE,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    KITHWARD_SMOKE_WALK: script,
    KITHWARD_SMOKE_WALK_SECONDS: String(seconds),
  };
  delete env.WAYLAND_DISPLAY;
  return env;
}
