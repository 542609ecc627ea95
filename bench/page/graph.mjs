// The graph page ("/graph"): the first nodes drawn after the navigation, the whole graph
// laid out, then, on the laid-out graph, a hover's restyle, a filter change redrawn and a
// quiet spell (whose longest task shows whether anything still blocks the page).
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
      const count = network.getConnectedEdges(id).length;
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

async function nodeCount(page) {
  return page.locator('[data-testid="graph-node-count"]').innerText();
}

let hoverTarget = null;
let countBefore = "";
let buildBefore = 0;

export default [
  { name: "graph: first nodes drawn", route: "/graph", ready: firstDrawn },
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
    ],
  },
];
