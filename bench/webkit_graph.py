#!/usr/bin/python3
# The graph page in WebKitGTK, the engine the program's window shows it in: a WebView on a
# virtual display opens the real program (browser mode) on a workspace and reports, as
# medians of a few rounds,
#   - the first nodes drawn after the navigation to /graph, and the graph laid out;
#   - leaving the page 0.8 s after the navigation to it: the milliseconds until the next
#     route has replaced it (the page's thread blocked meanwhile shows here);
#   - where the graph is drawn from its most connected part, "绘制全部": the milliseconds to
#     the first drawing of all nodes, to their layout's end, and per frame while the view is
#     dragged (pointer events sent to the canvas), counting the frames that showed it moved.
# Run under a display of its own:
#   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
#     bench/webkit_graph.py build/kithward WORKSPACE [ROUNDS]
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

binary, workspace = sys.argv[1], os.path.abspath(sys.argv[2])
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3

temp = tempfile.mkdtemp(prefix="kithward-webkit-graph-")
env = dict(os.environ, TZ="Asia/Shanghai", HOME=f"{temp}/home", XDG_CONFIG_HOME=f"{temp}/config",
           XDG_CACHE_HOME=f"{temp}/cache", XDG_DATA_HOME=f"{temp}/data")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
os.makedirs(f"{temp}/config/com.kithward.desktop")
with open(f"{temp}/config/com.kithward.desktop/workspace-selection.json", "w") as f:
    json.dump({"path": workspace}, f)
program = subprocess.Popen([binary, "--headless"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True)
address = None
for line in program.stdout:
    match = re.match(r"^Kithward: (http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64})$", line.strip())
    if match:
        address = match.group(1)
        break
threading.Thread(target=lambda: [None for _ in program.stdout], daemon=True).start()

# Runs in the page: every figure is taken by the page's own clock.
PROBE = r"""
const CANVAS = '[data-testid="graph-canvas"]';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const go = (route) => { history.pushState(null, '', route); dispatchEvent(new PopStateEvent('popstate')); };
const until = async (test, timeout = 300000) => {
  const t0 = performance.now();
  while (!test()) { if (performance.now() - t0 > timeout) throw new Error('timeout'); await frame(); }
};
const canvas = () => document.querySelector(CANVAS);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const drawn = (build) => () => Number(canvas()?.dataset.build) > build && Number(canvas().dataset.drawnNodes) > 0;
const settled = () => canvas()?.dataset.settled === 'true';
async function dragFrames() {
  const element = canvas();
  const network = element.graphNetwork;
  network.fit();
  await sleep(300);
  const box = element.getBoundingClientRect();
  let at = { x: 40, y: box.height - 40 };
  for (let y = box.height - 40; y > 40 && network.getNodeAt(at); y -= 37) at = { x: 40 + (y % 200), y };
  const target = element.querySelector('canvas');
  const send = (type, x, y, buttons) => target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
    clientX: box.left + x, clientY: box.top + y, buttons, button: 0 }));
  // Frames that showed the view moved: drawn anew, or the last picture moved (a large
  // graph's canvas is transformed while the view moves).
  let frames = 0, drew = false, counting = true, transform = target.style.transform;
  const count = () => { drew = true; };
  network.on('afterDrawing', count);
  const tick = () => {
    if (drew || target.style.transform !== transform) frames += 1;
    drew = false; transform = target.style.transform;
    if (counting) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const t0 = performance.now();
  send('pointerdown', at.x, at.y, 1);
  for (let i = 1; i <= 60; i++) { send('pointermove', at.x + 4 * i, at.y - 3 * i, 1); await frame(); }
  send('pointerup', at.x + 240, at.y - 180, 0);
  const ms = (performance.now() - t0) / Math.max(1, frames);
  counting = false;
  network.off('afterDrawing', count);
  return ms;
}
// The owner's node (the most connected) dragged at scale 1, a move per frame after a hover:
// the milliseconds per frame that showed it moved, and the longest frame.
async function ownerDragFrames() {
  const element = canvas();
  const network = element.graphNetwork;
  const ids = network.body.nodeIndices;
  let best = ids[0], most = -1;
  for (const id of ids) {
    const count = element.graphDegree?.(id) ?? network.getConnectedEdges(id).length;
    if (count > most) { most = count; best = id; }
  }
  network.moveTo({ position: network.getPosition(best), scale: 1 });
  await sleep(1500);
  const point = network.canvasToDOM(network.getPosition(best));
  const box = element.getBoundingClientRect();
  const target = element.querySelector('canvas');
  const send = (type, x, y, buttons) => target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
    clientX: box.left + x, clientY: box.top + y, buttons, button: 0 }));
  send('pointermove', point.x - 20, point.y - 20, 0); await frame();
  send('pointermove', point.x, point.y, 0);
  await sleep(1500);
  let frames = 0, drew = false, counting = true, shown = element.graphFrames ?? 0, last = 0, longest = 0;
  const count = () => { drew = true; };
  network.on('afterDrawing', count);
  const tick = (now) => {
    if (last) longest = Math.max(longest, now - last);
    last = now;
    if (drew || (element.graphFrames ?? 0) !== shown) frames += 1;
    drew = false; shown = element.graphFrames ?? 0;
    if (counting) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const t0 = performance.now();
  send('pointerdown', point.x, point.y, 1);
  for (let i = 1; i <= 60; i++) { send('pointermove', point.x + 3 * i, point.y - 2 * i, 1); await frame(); }
  send('pointerup', point.x + 180, point.y - 120, 0);
  const ms = (performance.now() - t0) / Math.max(1, frames);
  counting = false;
  network.off('afterDrawing', count);
  send('pointermove', 5, 5, 0);
  await sleep(1000);
  return { ms, longest };
}
await until(() => document.querySelector('.app-shell'), 60000);
const first = [], laid = [], leave = [];
for (let round = 0; round <= ROUNDS; round++) {
  go('/profile'); await sleep(300);
  const build = Number(canvas()?.dataset.build ?? 0);
  const t0 = performance.now();
  go('/graph');
  await until(drawn(-1));
  const t1 = performance.now();
  await until(settled);
  const t2 = performance.now();
  if (round > 0) { first.push(t1 - t0); laid.push(t2 - t0); }
  go('/profile'); await sleep(300);
  go('/graph'); await sleep(800);
  const t3 = performance.now();
  go('/profile');
  await frame();
  while (canvas()) await frame();
  if (round > 0) leave.push(performance.now() - t3);
}
const result = { first: median(first), laidOut: median(laid), leave: median(leave), leaveAll: leave };
go('/graph'); await until(drawn(-1)); await until(settled);
const trunkDrag = [];
for (let round = 0; round < ROUNDS; round++) trunkDrag.push(await ownerDragFrames());
Object.assign(result, {
  ownerDragMsPerFrame: median(trunkDrag.map((d) => d.ms)),
  ownerDragLongestFrame: median(trunkDrag.map((d) => d.longest)),
});
const all = [...document.querySelectorAll('.graph-toolbar button')].find((b) => ['绘制全部', 'Draw all'].includes(b.textContent));
if (all) {
  const drawAll = [], settleAll = [], frames = [];
  for (let round = 0; round < ROUNDS; round++) {
    const build = Number(canvas().dataset.build);
    const t0 = performance.now();
    [...document.querySelectorAll('.graph-toolbar button')].find((b) => ['绘制全部', 'Draw all'].includes(b.textContent)).click();
    await until(drawn(build));
    drawAll.push(performance.now() - t0);
    await until(settled);
    settleAll.push(performance.now() - t0);
    frames.push(await dragFrames());
    const back = Number(canvas().dataset.build);
    [...document.querySelectorAll('.graph-toolbar button')].find((b) => ['只绘制主干', 'Draw the core only'].includes(b.textContent)).click();
    await until(drawn(back)); await until(settled);
  }
  Object.assign(result, { drawAll: median(drawAll), drawAllLaidOut: median(settleAll), drawAllMsPerFrame: median(frames) });
}
return JSON.stringify(result);
""".replace("ROUNDS", str(rounds))

manager = WebKit2.UserContentManager()
manager.add_script(WebKit2.UserScript.new(
    "localStorage.setItem('kithward:onboarding-completed','true');"
    "localStorage.setItem('kithward:shortcut-hint-shown','true');",
    WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView.new_with_user_content_manager(manager)
window = Gtk.Window()
window.set_default_size(1280, 820)
window.add(view)
window.show_all()
status = 1


def finished(webview, result):
    global status
    try:
        value = webview.call_async_javascript_function_finish(result)
        print("webkit graph:", value.to_string())
        status = 0
    except GLib.Error as error:
        print("webkit graph: FAILED", error.message)
    Gtk.main_quit()


def loaded(webview, event):
    if event == WebKit2.LoadEvent.FINISHED:
        webview.disconnect(handler)
        webview.call_async_javascript_function(PROBE, -1, None, None, None, None, finished)


handler = view.connect("load-changed", loaded)
view.load_uri(address)
GLib.timeout_add_seconds(1800, Gtk.main_quit)
try:
    Gtk.main()
finally:
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
    shutil.rmtree(temp, ignore_errors=True)
sys.exit(status)
