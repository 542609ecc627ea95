// "绘制全部" on a workspace whose graph is drawn from its most connected part, in Chromium: the
// milliseconds from the click to the whole graph laid out, the page's tasks over 100 ms meanwhile
// (count and longest), and the longest spell without the progress line changing; then the
// milliseconds per frame while the owner's node (the most connected) is dragged, on the trunk and
// on the whole graph. Several programs side by side, round by round, so that both meet the same
// load:
//   node bench/graph_draw_all.mjs WORKSPACE [--rounds N] BINARY...
// TRUNK_ONLY=1 measures the drag on the trunk only; GRAPH_PROFILE=prefix writes CPU profiles of
// "绘制全部" and of the drags, GRAPH_TRACE=prefix traces them and adds the CPU time of the page's
// main thread and of its workers; GRAPH_SHOTS=prefix (with GRAPH_THEME=dark, GRAPH_LOCALE=en-US)
// photographs the owner's node hovered and dragged on the trunk, then the whole graph laid out
// and its owner's node hovered, instead, to compare two builds' pictures.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  CHROMIUM_PATH,
  startProgram,
  stopProgram,
} from "../tests/e2e/support.mjs";

const args = process.argv.slice(2);
const roundsAt = args.indexOf("--rounds");
const rounds = roundsAt >= 0 ? Number(args[roundsAt + 1]) : 3;
const positional = args.filter(
  (a, i) => !a.startsWith("--") && !args[i - 1]?.startsWith("--"),
);
const workspace = path.resolve(positional[0]);
const binaries = positional.slice(1).map((b) => path.resolve(b));
const CANVAS = '[data-testid="graph-canvas"]';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};

async function settledAfter(page, build) {
  await page.waitForFunction(
    ([selector, before]) => {
      const element = document.querySelector(selector);
      return (
        Number(element?.dataset.build) > before &&
        element.dataset.settled === "true"
      );
    },
    [CANVAS, build],
    { timeout: 300_000, polling: 200 },
  );
}

const buildNumber = (page) =>
  page.evaluate(
    (selector) => Number(document.querySelector(selector)?.dataset.build ?? 0),
    CANVAS,
  );

const toolbarButton = (page, label) =>
  page
    .locator(".graph-toolbar")
    .getByRole("button", { name: label, exact: true });

// Drags the owner's node 60 moves and answers the milliseconds per frame that showed it moved.
async function dragOwner(page, binary, name) {
  const start = await page.evaluate((selector) => {
    const element = document.querySelector(selector);
    const network = element.graphNetwork;
    const ids = network.body.nodeIndices;
    let best = ids[0];
    let most = -1;
    for (const id of ids) {
      const count = element.graphDegree?.(id) ?? network.getConnectedEdges(id).length;
      if (count > most) {
        most = count;
        best = id;
      }
    }
    network.moveTo({ position: network.getPosition(best), scale: 1 });
    const point = network.canvasToDOM(network.getPosition(best));
    const box = element.getBoundingClientRect();
    const probe = {
      frames: 0,
      drew: false,
      counting: true,
      seen: element.graphFrames ?? 0,
      tasks: [],
    };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        probe.tasks.push([entry.startTime, entry.duration]);
    }).observe({ type: "longtask" });
    network.on("afterDrawing", () => {
      probe.drew = true;
    });
    probe.ticks = 0;
    probe.moves = 0;
    element.addEventListener("pointermove", () => (probe.moves += 1), {
      capture: true,
    });
    const tick = () => {
      probe.ticks += 1;
      const shown = element.graphFrames ?? 0;
      if (probe.drew || shown !== probe.seen) probe.frames += 1;
      probe.drew = false;
      probe.seen = shown;
      if (probe.counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__benchFrames = probe;
    return {
      x: box.left + point.x,
      y: box.top + point.y,
      id: best,
      edges: most,
    };
  }, CANVAS);
  await page.waitForTimeout(1500);
  // Hovered first, as a hand comes to the node, and the hover's emphasis drawn.
  await page.mouse.move(start.x - 30, start.y - 30);
  await page.mouse.move(start.x, start.y, { steps: 3 });
  await page.waitForTimeout(1500);
  const t0 = await page.evaluate(() => {
    window.__benchFrames.frames = 0;
    window.__benchFrames.ticks = 0;
    window.__benchFrames.moves = 0;
    return performance.now();
  });
  const cdp = await startProfile(page);
  const tracing = await startTrace(page);
  await page.mouse.down();
  // The moves are sent 16 ms apart, as a pointer sends them, not each after the last was
  // handled: waited for one by one under load they came some 70 ms apart.
  const input = await page.context().newCDPSession(page);
  try {
    const sent = [];
    for (let i = 1; i <= 60; i++) {
      sent.push(
        input.send("Input.dispatchMouseEvent", {
          type: "mouseMoved",
          x: start.x + 3 * i,
          y: start.y - 2 * i,
          button: "left",
          buttons: 1,
        }),
      );
      await new Promise((resolve) => setTimeout(resolve, 16));
    }
    await Promise.all(sent);
  } finally {
    await input.detach();
  }
  await page.mouse.move(start.x + 180, start.y - 120);
  await page.mouse.up();
  await page.waitForTimeout(100);
  const cpu = await endTrace(
    tracing,
    `${process.env.GRAPH_TRACE}-${path.basename(binary)}-drag-${name}.json`,
  );
  if (cdp) {
    const { profile } = await cdp.send("Profiler.stop");
    fs.writeFileSync(
      `${process.env.GRAPH_PROFILE}-${path.basename(binary)}-drag-${name}.cpuprofile`,
      JSON.stringify(profile),
    );
  }
  const ms = await page.evaluate((from) => {
    const probe = window.__benchFrames;
    probe.counting = false;
    const tasks = probe.tasks.filter(([at]) => at >= from);
    return {
      ms: (performance.now() - 100 - from) / Math.max(1, probe.frames),
      longest: Math.max(0, ...tasks.map(([, d]) => d)),
      ticks: probe.ticks,
      moves: probe.moves,
      frames: probe.frames,
      wall: performance.now() - 100 - from,
    };
  }, t0);
  Object.assign(ms, cpu);
  console.log(name, JSON.stringify(ms));
  await page.mouse.move(5, 5);
  await page.waitForTimeout(1000);
  return ms;
}

// A trace of the page's threads (GRAPH_TRACE=prefix), from which the CPU time of the page's
// main thread and of its workers is summed: wall times on a loaded machine say more about the
// load than about the page.
async function startProfile(page) {
  if (!process.env.GRAPH_PROFILE) return null;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
  await cdp.send("Profiler.start");
  return cdp;
}

async function startTrace(page) {
  if (!process.env.GRAPH_TRACE) return null;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Tracing.start", {
    categories:
      "toplevel,devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReturnAsStream",
  });
  return cdp;
}

async function endTrace(cdp, file) {
  if (!cdp) return {};
  const done = new Promise((resolve) =>
    cdp.once("Tracing.tracingComplete", resolve),
  );
  await cdp.send("Tracing.end");
  const { stream } = await done;
  const parts = [];
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream, size: 1 << 22 });
    parts.push(chunk.data);
    if (chunk.eof) break;
  }
  await cdp.detach();
  const text = parts.join("");
  fs.writeFileSync(file, text);
  const parsed = JSON.parse(text);
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const threads = new Map();
  for (const e of events)
    if (e.ph === "M" && e.name === "thread_name")
      threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const cpu = { mainCpu: 0, workerCpu: 0 };
  for (const e of events) {
    if (
      e.ph !== "X" ||
      e.name !== "ThreadControllerImpl::RunTask" ||
      e.tdur === undefined
    )
      continue;
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? "";
    if (thread === "CrRendererMain") cpu.mainCpu += e.tdur / 1000;
    else if (thread.startsWith("DedicatedWorker"))
      cpu.workerCpu += e.tdur / 1000;
  }
  return cpu;
}

// The owner's node hovered and then dragged, photographed in each (GRAPH_SHOTS=prefix).
async function photographOwner(page, prefix) {
  const at = await page.evaluate((selector) => {
    const element = document.querySelector(selector);
    const network = element.graphNetwork;
    let owner = network.body.nodeIndices[0];
    for (const id of network.body.nodeIndices) {
      if (
        (element.graphDegree?.(id) ?? network.getConnectedEdges(id).length) >
        network.getConnectedEdges(owner).length
      )
        owner = id;
    }
    network.moveTo({ position: network.getPosition(owner), scale: 1 });
    const point = network.canvasToDOM(network.getPosition(owner));
    const box = element.getBoundingClientRect();
    return { x: box.left + point.x, y: box.top + point.y };
  }, CANVAS);
  await page.waitForTimeout(2500);
  await page.mouse.move(at.x - 30, at.y - 30);
  await page.mouse.move(at.x, at.y, { steps: 3 });
  await page.waitForTimeout(2500);
  await page.screenshot({ path: `${prefix}-hover.png` });
  await page.mouse.down();
  for (let i = 1; i <= 20; i++)
    await page.mouse.move(at.x + 6 * i, at.y - 4 * i);
  await page.waitForTimeout(1500);
  await page.screenshot({ path: `${prefix}-drag.png` });
  await page.mouse.up();
  return {};
}

async function oneRound(binary) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), "kithward-drawall-"));
  const program = startProgram({ binary, temp, workspace });
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
  });
  try {
    const bridge = await program.ready;
    const locale = process.env.GRAPH_LOCALE ?? "zh-CN";
    const page = await browser.newPage({
      viewport: { width: 1440, height: 900 },
      locale,
    });
    await page.addInitScript((theme) => {
      localStorage.setItem("kithward:onboarding-completed", "true");
      localStorage.setItem("kithward:shortcut-hint-shown", "true");
      localStorage.setItem("kithward-theme", theme);
    }, process.env.GRAPH_THEME ?? "light");
    await page.goto(`${bridge.base}/graph#token=${bridge.token}`);
    await settledAfter(page, 0);
    if (process.env.GRAPH_SHOTS) {
      const prefix = `${process.env.GRAPH_SHOTS}-${path.basename(binary)}`;
      await photographOwner(page, prefix);
      await page.mouse.move(5, 5);
      const build = await buildNumber(page);
      await toolbarButton(page, "绘制全部").click();
      await settledAfter(page, build);
      await page.waitForTimeout(2500);
      await page.screenshot({ path: `${prefix}-all.png` });
      return await photographOwner(page, `${prefix}-all`);
    }
    const trunkDrag = await dragOwner(page, binary, "trunk");
    if (process.env.TRUNK_ONLY)
      return { trunkDragMs: trunkDrag.ms, trunkDragLongest: trunkDrag.longest };
    const before = await buildNumber(page);
    await page.evaluate(() => {
      const probe = { tasks: [], updates: [], texts: [], clicked: null };
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
          probe.tasks.push([entry.startTime, entry.duration]);
      }).observe({ type: "longtask" });
      const seen = () => {
        const text =
          document.querySelector('[data-testid="graph-progress"]')
            ?.textContent ?? null;
        if (text !== probe.last) {
          probe.last = text;
          probe.updates.push(performance.now());
          probe.texts.push(text);
        }
      };
      new MutationObserver(seen).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
      probe.states = [];
      const canvas = document.querySelector('[data-testid="graph-canvas"]');
      new MutationObserver(() => {
        const state = `b${canvas.dataset.build} d${canvas.dataset.drawnNodes ?? "-"} s${canvas.dataset.settled ?? "-"}`;
        if (state !== probe.states.at(-1)?.[1])
          probe.states.push([performance.now(), state]);
      }).observe(canvas, { attributes: true });
      document.addEventListener(
        "click",
        (event) => (probe.clicked = event.timeStamp),
        { capture: true, once: true },
      );
      window.__drawAll = probe;
    });
    const cdp = await startProfile(page);
    const trace = await startTrace(page);
    await toolbarButton(page, "绘制全部").click();
    await settledAfter(page, before);
    const cpu = await endTrace(
      trace,
      `${process.env.GRAPH_TRACE}-${path.basename(binary)}-drawall.json`,
    );
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      fs.writeFileSync(
        `${process.env.GRAPH_PROFILE}-${path.basename(binary)}-drawall.cpuprofile`,
        JSON.stringify(profile),
      );
    }
    const result = await page.evaluate(() => {
      const probe = window.__drawAll;
      // When the page marked the graph laid out, not when the driver's polling saw it: on a
      // loaded machine that came tens of seconds later.
      const end =
        probe.states.find(([, state]) => state.endsWith("strue"))?.[0] ??
        performance.now();
      const from = probe.clicked;
      const tasks = probe.tasks.filter(([at]) => at >= from - 5 && at <= end);
      const kept = probe.updates
        .map((at, i) => [at, probe.texts[i]])
        .filter(([at]) => at >= from);
      const marks = [[from, "click"], ...kept, [end, "settled"]];
      let gap = 0;
      let gapAfter = "";
      for (let i = 1; i < marks.length; i++) {
        if (marks[i][0] - marks[i - 1][0] > gap) {
          gap = marks[i][0] - marks[i - 1][0];
          gapAfter = `${marks[i - 1][1]} -> ${marks[i][1]} at ${Math.round(marks[i - 1][0] - from)}`;
        }
      }
      return {
        laidOut: end - from,
        over100: tasks.filter(([, d]) => d > 100).length,
        longest: Math.max(0, ...tasks.map(([, d]) => d)),
        blocked: tasks.reduce((sum, [, d]) => sum + d, 0),
        gap,
        gapAfter,
        states: probe.states
          .map(([at, state]) => `${Math.round(at - from)} ${state}`)
          .join(", "),
      };
    });
    Object.assign(result, cpu);
    const allDrag = await dragOwner(page, binary, "all");
    result.trunkDragMs = trunkDrag.ms;
    result.trunkDragLongest = trunkDrag.longest;
    result.allDragMs = allDrag.ms;
    result.allDragLongest = allDrag.longest;
    await page.close();
    return result;
  } finally {
    await browser.close();
    await stopProgram(program.child);
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

const results = new Map(binaries.map((b) => [b, []]));
for (let round = 0; round < rounds; round++) {
  for (const binary of binaries) {
    const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];
    const result = { ...(await oneRound(binary)), load: Number(load) };
    results.get(binary).push(result);
    console.log(
      path.basename(binary),
      JSON.stringify(result, (k, v) =>
        typeof v === "number" ? Math.round(v * 10) / 10 : v,
      ),
    );
  }
}
for (const [binary, list] of results) {
  const summary = {};
  for (const key of Object.keys(list[0]))
    summary[key] = Math.round(median(list.map((r) => r[key])));
  console.log("median", path.basename(binary), JSON.stringify(summary));
}
