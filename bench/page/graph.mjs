// The graph page ("/graph"): the first nodes drawn after the navigation (and from a fresh
// tab, the page's boot included), the whole graph laid out, then, on the laid-out graph, a
// hover's restyle, a filter change redrawn, a quiet spell (whose longest task shows whether
// anything still blocks the page), the milliseconds per drawn frame while the view is
// dragged and zoomed, leaving the page during its layout, and "绘制全部" where the graph is
// drawn from its most connected part: drawn, and dragged once laid out.
const CANVAS = '[data-testid="graph-canvas"]';

async function firstDrawn(page) {
  await page.waitForFunction(
    (selector) =>
      Number(document.querySelector(selector)?.dataset.drawnNodes) > 0,
    CANVAS,
    {
      timeout: 120_000,
    },
  );
}

async function laidOut(page) {
  await firstDrawn(page);
  await page.waitForFunction(
    (selector) => document.querySelector(selector)?.dataset.settled === "true",
    CANVAS,
    {
      timeout: 120_000,
    },
  );
}

// The screen place of the drawn node with the most edges, through the network the canvas
// element carries for automation.
async function busiestNodePlace(page) {
  return page.evaluate((selector) => {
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
    // Looked at closely, as a user points at a node; a layout still settling would move the
    // node from under the pointer.
    network.stopSimulation();
    network.moveTo({ position: network.getPosition(best), scale: 1 });
    const point = network.canvasToDOM(network.getPosition(best));
    const box = element.getBoundingClientRect();
    // In a dense graph a neighbour may be drawn over the busiest node's centre: the hover
    // goes to whichever node the network finds under the pointer.
    const under = network.getNodeAt(point) ?? best;
    return { id: under, x: box.left + point.x, y: box.top + point.y };
  }, CANVAS);
}

const nextFrame = (page) =>
  page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
  );

async function activeIs(page, id) {
  await page.waitForFunction(
    ([selector, want]) =>
      document.querySelector(selector)?.dataset.active === want,
    [CANVAS, id],
  );
  await nextFrame(page);
}

// Times a hover in the page itself: from the pointer event in which the canvas makes the
// node active to the network's drawing of the frame that shows it (the time the input
// and the test driver take to reach the page is no part of it).
async function watchHover(page, id) {
  await page.evaluate(
    ([selector, want]) => {
      const element = document.querySelector(selector);
      const network = element.graphNetwork;
      const probe = { input: 0, ms: null };
      const note = (event) => {
        probe.input = event.timeStamp;
      };
      const types = ["pointerover", "pointerout", "pointerleave", "pointermove"];
      for (const type of types) window.addEventListener(type, note, true);
      const observer = new MutationObserver(() => {
        if (element.dataset.active !== want) return;
        observer.disconnect();
        for (const type of types) window.removeEventListener(type, note, true);
        const start = probe.input;
        network.once("afterDrawing", () => {
          probe.ms = performance.now() - start;
        });
      });
      observer.observe(element, { attributes: true, attributeFilter: ["data-active"] });
      window.__hoverProbe = probe;
    },
    [CANVAS, id],
  );
}

async function hoverTime(page) {
  const handle = await page.waitForFunction(() => window.__hoverProbe?.ms ?? null);
  return handle.jsonValue();
}

async function navigate(page, route) {
  await page.evaluate((address) => {
    window.history.pushState(null, "", address);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, route);
}

async function nodeCount(page) {
  return page.locator('[data-testid="graph-node-count"]').innerText();
}

// Drags the view (from a place with no node) or turns the wheel over it for about a second
// and answers the milliseconds per frame that showed the view moved: the network drew it
// anew, or moved its last picture (a large graph's canvas is transformed while the view
// moves and drawn once the move ends).
async function msPerFrame(page, how) {
  const start = await page.evaluate((selector) => {
    const element = document.querySelector(selector);
    const network = element.graphNetwork;
    const box = element.getBoundingClientRect();
    let point = { x: 40, y: box.height - 40 };
    for (let y = box.height - 40; y > 40 && network.getNodeAt(point); y -= 37) point = { x: 40 + (y % 200), y };
    const picture = element.querySelector('canvas');
    const probe = { frames: 0, drew: false, counting: true, transform: picture.style.transform };
    network.on('afterDrawing', () => {
      probe.drew = true;
    });
    // A large graph's moves are drawn by the page itself (the kept picture drawn again,
    // moved), not by the network: a copy onto the canvas is a frame drawn too.
    const context = picture.getContext('2d');
    const drawImage = context.drawImage;
    context.drawImage = function (...args) {
      probe.drew = true;
      return drawImage.apply(this, args);
    };
    probe.release = () => delete context.drawImage;
    const tick = () => {
      if (probe.drew || picture.style.transform !== probe.transform) probe.frames += 1;
      probe.drew = false;
      probe.transform = picture.style.transform;
      if (probe.counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__benchFrames = probe;
    return { x: box.left + point.x, y: box.top + point.y };
  }, CANVAS);
  await page.mouse.move(start.x, start.y);
  const t0 = await page.evaluate(() => {
    window.__benchFrames.frames = 0;
    return performance.now();
  });
  if (how === 'drag') {
    await page.mouse.down();
    for (let i = 1; i <= 60; i++) await page.mouse.move(start.x + 4 * i, start.y - 3 * i);
    await page.mouse.up();
  } else {
    // The turns are sent 16 ms apart, as a wheel or a trackpad sends them, not each after
    // the last was handled: waited for one by one they came about 30 ms apart, and no page
    // could show more frames than that.
    const cdp = await page.context().newCDPSession(page);
    try {
      const sent = [];
      for (let i = 0; i < 30; i++) {
        const deltaY = i < 15 ? -60 : 60;
        sent.push(cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: start.x, y: start.y, deltaX: 0, deltaY }));
        await new Promise((resolve) => setTimeout(resolve, 16));
      }
      await Promise.all(sent);
    } finally {
      await cdp.detach();
    }
  }
  await page.waitForTimeout(100);
  return page.evaluate((from) => {
    const probe = window.__benchFrames;
    probe.counting = false;
    probe.release();
    return (performance.now() - 100 - from) / Math.max(1, probe.frames);
  }, t0);
}

async function fit(page) {
  await page.getByRole('button', { name: '适配视图' }).click();
  await page.waitForTimeout(500);
}

function drawAllButton(page, label) {
  return page.locator('.graph-toolbar').getByRole('button', { name: label, exact: true });
}

async function buildNumber(page) {
  return page.evaluate((selector) => Number(document.querySelector(selector)?.dataset.build ?? 0), CANVAS);
}

async function drawnAfter(page, before, timeout = 120_000) {
  await page.waitForFunction(
    ([selector, build]) => {
      const element = document.querySelector(selector);
      return Number(element?.dataset.build) > build && Number(element.dataset.drawnNodes) > 0;
    },
    [CANVAS, before],
    { timeout },
  );
}

async function settledNow(page) {
  await page.waitForFunction((selector) => document.querySelector(selector)?.dataset.settled === 'true', CANVAS, {
    timeout: 300_000,
  });
}

let drawAllBuild = 0;
let hoverTarget = null;
let countBefore = "";
let buildBefore = 0;

export default [
  {
    name: "graph: first nodes drawn",
    route: "/graph",
    ready: firstDrawn,
    actions: [
      {
        // A new tab on /graph: the page's boot, the graph's load and its first drawing.
        name: "first nodes from a fresh tab",
        rounds: 3,
        run: async (page) => {
          const tab = await page.context().newPage();
          try {
            const t0 = performance.now();
            await tab.goto(`${page.benchBridge.base}/graph#token=${page.benchBridge.token}`);
            await firstDrawn(tab);
            return performance.now() - t0;
          } finally {
            await tab.close();
          }
        },
      },
      {
        // Within a second of the click the layout is running: the next route must come at once.
        name: "leave within a second",
        rounds: 3,
        before: async (page) => {
          await navigate(page, "/profile");
          await page.waitForTimeout(300);
          await navigate(page, "/graph");
          await page.waitForTimeout(800);
        },
        run: (page) =>
          page.evaluate(async () => {
            const t0 = performance.now();
            window.history.pushState(null, "", "/profile");
            window.dispatchEvent(new PopStateEvent("popstate"));
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            while (document.querySelector('[data-testid="graph-canvas"]')) {
              await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            }
            return performance.now() - t0;
          }),
      },
    ],
  },
  {
    name: "graph: laid out",
    route: "/graph",
    ready: laidOut,
    actions: [
      {
        name: "quiet 3 s after the layout",
        rounds: 3,
        run: (page) => page.waitForTimeout(3000),
      },
      {
        name: "hover restyle",
        before: async (page) => {
          await page.mouse.move(5, 5);
          await activeIs(page, "");
          hoverTarget = await busiestNodePlace(page);
          await page.mouse.move(hoverTarget.x - 60, hoverTarget.y - 60);
          await watchHover(page, hoverTarget.id);
        },
        run: async (page) => {
          await page.mouse.move(hoverTarget.x, hoverTarget.y, { steps: 3 });
          await activeIs(page, hoverTarget.id);
          return hoverTime(page);
        },
        after: async (page) => {
          await page.mouse.move(5, 5);
          await activeIs(page, "");
        },
      },
      {
        name: "filter change (organizations off)",
        before: async (page) => {
          if (
            !(await page.locator('[data-testid="graph-filters"]').isVisible())
          ) {
            await page.getByRole("button", { name: "筛选" }).click();
          }
          countBefore = await nodeCount(page);
          buildBefore = await page.evaluate(
            (selector) =>
              Number(document.querySelector(selector).dataset.build),
            CANVAS,
          );
        },
        run: async (page) => {
          await page
            .locator('[data-testid="graph-filters"]')
            .getByRole("button", { name: "组织", exact: true })
            .click();
          await page.waitForFunction(
            ([selector, before]) => {
              const element = document.querySelector(selector);
              return (
                Number(element?.dataset.build) > before &&
                Number(element.dataset.drawnNodes) > 0
              );
            },
            [CANVAS, buildBefore],
          );
          await nextFrame(page);
        },
        after: async (page) => {
          await page
            .locator('[data-testid="graph-filters"]')
            .getByRole("button", { name: "组织", exact: true })
            .click();
          await page.waitForFunction(
            (before) =>
              document.querySelector('[data-testid="graph-node-count"]')
                ?.innerText === before,
            countBefore,
          );
          await laidOut(page);
        },
      },
      {
        name: "drag the view: ms per frame",
        before: fit,
        run: (page) => msPerFrame(page, "drag"),
      },
      {
        name: "zoom: ms per frame",
        before: fit,
        run: (page) => msPerFrame(page, "wheel"),
      },
    ],
  },
  {
    // Only where the graph is drawn from its most connected part (L and larger).
    name: "graph: 绘制全部",
    route: "/graph",
    ready: laidOut,
    actions: [
      {
        name: "all nodes drawn",
        rounds: 3,
        before: async (page) => {
          drawAllBuild = await buildNumber(page);
        },
        run: async (page) => {
          const button = drawAllButton(page, "绘制全部");
          if (!(await button.count())) return 0;
          await button.click();
          await drawnAfter(page, drawAllBuild);
        },
        after: async (page) => {
          const button = drawAllButton(page, "只绘制主干");
          if (!(await button.count())) return;
          const before = await buildNumber(page);
          await button.click();
          await drawnAfter(page, before);
        },
      },
      {
        name: "all nodes laid out, drag: ms per frame",
        rounds: 1,
        before: async (page) => {
          const button = drawAllButton(page, "绘制全部");
          if (!(await button.count())) return;
          const before = await buildNumber(page);
          await button.click();
          await drawnAfter(page, before);
          await settledNow(page);
          await fit(page);
        },
        run: async (page) => ((await drawAllButton(page, "只绘制主干").count()) ? msPerFrame(page, "drag") : 0),
        after: async (page) => {
          const button = drawAllButton(page, "只绘制主干");
          if (!(await button.count())) return;
          const before = await buildNumber(page);
          await button.click();
          await drawnAfter(page, before);
        },
      },
    ],
  },
];
