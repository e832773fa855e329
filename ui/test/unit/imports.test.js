// The page's modules import one another without a circle: shared state and
// the requests to redraw what sits above a panel live in page-state.js, so
// each panel module imports only downward.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
const IMPORT = /(?:^|\n)\s*(?:import|export)[^'";]*?from\s*'(\.[^']+)'|import\(\s*'(\.[^']+)'\s*\)|(?:^|\n)\s*import\s*'(\.[^']+)'/g;

function importGraph() {
  const graph = new Map();
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const file = path.join(dir, name);
      if (fs.statSync(file).isDirectory()) walk(file);
      else if (name.endsWith('.js')) {
        const text = fs.readFileSync(file, 'utf8');
        const targets = [...text.matchAll(IMPORT)].map((m) => path.join(dir, m[1] ?? m[2] ?? m[3]));
        graph.set(file, targets.filter((target) => target.endsWith('.js')));
      }
    }
  };
  walk(SRC);
  return graph;
}

/** Every circle of the graph found by a depth-first walk, as lists of file names. */
function circles(graph) {
  const found = [];
  const mark = new Map();
  const visit = (file, stack) => {
    mark.set(file, 'open');
    stack.push(file);
    for (const next of graph.get(file) ?? []) {
      if (mark.get(next) === 'open') found.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!mark.has(next)) visit(next, stack);
    }
    stack.pop();
    mark.set(file, 'done');
  };
  for (const file of graph.keys()) if (!mark.has(file)) visit(file, []);
  return found.map((circle) => circle.map((file) => path.relative(SRC, file)));
}

test('the page modules import one another without a circle', () => {
  const graph = importGraph();
  assert.ok(graph.size > 20, `read ${graph.size} modules`);
  assert.deepEqual(circles(graph).map((circle) => circle.join(' → ')), []);
});

test('the circle finder sees a circle', () => {
  const graph = new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']], ['d.js', ['a.js']]]);
  assert.equal(circles(graph).length, 1);
});
