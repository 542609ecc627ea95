// The page's import arrows, kept by lint: no module reaches itself through its imports, a
// view's folder imports no other view's, and every name is imported from the module that
// defines it (no module only hands on another's names). ESLint lints one file at a time,
// so the cycle check reads the import graph of the folder tree from disk once and again
// only where a file changed.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

const EXTENSIONS = ['.ts', '.tsx', '.js', '.mjs', '.jsx'];

// The file a relative specifier names, or null for a package or a missing file.
export function resolveImport(fromFile, specifier) {
  if (!specifier.startsWith('.')) return null;
  const base = path.resolve(path.dirname(fromFile), specifier);
  const candidates = [
    base,
    ...EXTENSIONS.map((ext) => base + ext),
    ...EXTENSIONS.map((ext) => path.join(base, 'index' + ext)),
  ];
  for (const candidate of candidates) {
    try {
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

const graph = new Map(); // file -> { mtimeMs, imports: string[] }

// The files a file imports (statically, by type or dynamically), read again when it changed.
function importsOf(file) {
  let mtimeMs;
  try {
    mtimeMs = fs.statSync(file).mtimeMs;
  } catch {
    return [];
  }
  const known = graph.get(file);
  if (known && known.mtimeMs === mtimeMs) return known.imports;
  const info = ts.preProcessFile(fs.readFileSync(file, 'utf8'), true, true);
  const imports = [];
  for (const { fileName } of info.importedFiles) {
    const target = resolveImport(file, fileName);
    if (target) imports.push(target);
  }
  graph.set(file, { mtimeMs, imports });
  return imports;
}

// The shortest way from `start` back to `goal`, as the list of files on it, or null.
export function pathBetween(start, goal) {
  const cameFrom = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift();
    if (file === goal) {
      const way = [];
      for (let at = file; at !== null; at = cameFrom.get(at)) way.unshift(at);
      return way;
    }
    for (const next of importsOf(file)) {
      if (!cameFrom.has(next)) {
        cameFrom.set(next, file);
        queue.push(next);
      }
    }
  }
  return null;
}

// The module specifier of each import-like node, with the node to report on.
function importVisitors(check) {
  const visit = (node) => {
    if (node.source && node.source.type === 'Literal' && typeof node.source.value === 'string')
      check(node, node.source.value);
  };
  return {
    ImportDeclaration: visit,
    ExportNamedDeclaration: visit,
    ExportAllDeclaration: visit,
    ImportExpression: visit,
  };
}

const noCycle = {
  meta: {
    type: 'problem',
    docs: { description: 'An import must not lead, through other imports, back to the importing file.' },
    schema: [],
    messages: { cycle: 'Import cycle: {{way}}. Move what both sides need below them.' },
  },
  create(context) {
    const file = context.filename;
    const root = path.dirname(file);
    return importVisitors((node, specifier) => {
      const target = resolveImport(file, specifier);
      if (!target) return;
      const way = pathBetween(target, file);
      if (!way) return;
      const shown = [file, ...way].map((step) => path.relative(root, step) || path.basename(step));
      context.report({ node, messageId: 'cycle', data: { way: shown.join(' -> ') } });
    });
  },
};

// The folder of views a file lies in (the part after `views/`), or null.
function viewOf(file) {
  const parts = file.split(path.sep);
  const at = parts.lastIndexOf('views');
  return at >= 0 && at + 2 < parts.length ? parts[at + 1] : null;
}

const oneViewZone = {
  meta: {
    type: 'problem',
    docs: { description: "A view's folder imports nothing from another view's folder." },
    schema: [],
    messages: {
      otherView:
        "The view '{{own}}' imports from the view '{{other}}'. What two views share lives in components/ or lib/.",
    },
  },
  create(context) {
    const file = context.filename;
    const own = viewOf(file);
    if (!own) return {};
    return importVisitors((node, specifier) => {
      const target = resolveImport(file, specifier);
      const other = target && viewOf(target);
      if (other && other !== own) context.report({ node, messageId: 'otherView', data: { own, other } });
    });
  },
};

const noReexport = {
  meta: {
    type: 'suggestion',
    docs: {
      description: 'Names are imported from the module that defines them, never through one that hands them on.',
    },
    schema: [],
    messages: {
      reexport: "A module hands on names of '{{from}}'. Import them from there where they are used.",
    },
  },
  create(context) {
    // The module that bound `name` by an import, or null for a name of this module's own.
    const importedFrom = (node, name) => {
      for (let scope = context.sourceCode.getScope(node); scope; scope = scope.upper) {
        const variable = scope.set.get(name);
        if (!variable) continue;
        const def = variable.defs.find((d) => d.type === 'ImportBinding');
        return def ? def.parent.source.value : null;
      }
      return null;
    };
    return {
      ExportAllDeclaration: (node) =>
        context.report({ node, messageId: 'reexport', data: { from: node.source.value } }),
      ExportNamedDeclaration: (node) => {
        if (node.source) {
          context.report({ node, messageId: 'reexport', data: { from: node.source.value } });
          return;
        }
        for (const specifier of node.specifiers) {
          const from = importedFrom(node, specifier.local.name);
          if (from !== null) context.report({ node: specifier, messageId: 'reexport', data: { from } });
        }
      },
    };
  },
};

export default {
  meta: { name: 'kithward-imports' },
  rules: { 'no-cycle': noCycle, 'one-view-zone': oneViewZone, 'no-reexport': noReexport },
};
