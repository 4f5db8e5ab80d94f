// The file tree (the machines at its top when the store holds several) and, beside it, the
// operations of the selected file. The address names the file by its path in the tree, so it
// can be pasted into a ticket: #/files/%2F/tmp/report.txt, and ?op=ID for one of its operations.
import { el, clear, fileHref, message } from "./dom.js";
import { get, url } from "./api.js";
import { filterBar, filterOf } from "./filters.js";
import { operationTable } from "./operations.js";

// The tree as loaded so far; it stays while the console is open, so going back and forth
// between pages keeps what was expanded.
let roots = null;

function nodeOf(row, parentPath) {
  return { ...row, path: [...parentPath, row.name], open: false, kids: null };
}

async function loadKids(node) {
  const reply = await get("files", { parent: node ? node.id : 0 });
  const kids = reply.rows.map((row) => nodeOf(row, node ? node.path : []));
  if (node) node.kids = kids;
  else roots = kids;
  return kids;
}

export function forgetTree() {
  roots = null;
}

// Opens the tree along Components; the node found, or null with the name that was not there.
// A level loaded before is asked again when the name is not in it (the file may be new).
async function reveal(components) {
  if (!roots) await loadKids(null);
  let parent = null;
  let level = roots;
  let node = null;
  for (let i = 0; i < components.length; i++) {
    node = level.find((candidate) => candidate.name === components[i]);
    if (!node) {
      level = await loadKids(parent);
      node = level.find((candidate) => candidate.name === components[i]);
      if (!node) return { node: null, missing: components[i] };
    }
    if (i < components.length - 1) {
      node.open = true;
      if (!node.kids) await loadKids(node);
      parent = node;
      level = node.kids;
    }
  }
  return { node, missing: null };
}

function treeList(nodes, selected, rerender, level = 1) {
  const list = el("ul", { role: level === 1 ? "tree" : "group", "aria-label": level === 1 ? "Files" : null });
  for (const node of nodes) {
    const isSelected = selected === node;
    const toggle = node.children
      ? el("button", {
          type: "button", class: "toggle", tabindex: "-1",
          "aria-label": node.open ? `Collapse ${node.name}` : `Expand ${node.name}`,
          text: node.open ? "▾" : "▸",
          onclick: async () => {
            node.open = !node.open;
            if (node.open && !node.kids) await loadKids(node);
            rerender(node);
          },
        })
      : el("span", { class: "toggle", "aria-hidden": "true" });
    const label = el("a", {
      href: fileHref(node.path),
      class: `node${node.folder ? " folder" : ""}${node.lastKind === 4 || node.lastKind === 5 ? " gone" : ""}`,
      tabindex: isSelected ? "0" : "-1",
      "data-node": node.id,
      text: node.name,
    });
    label.treeNode = node;
    const item = el("li", {
      role: "treeitem",
      "aria-expanded": node.children ? String(node.open) : null,
      "aria-selected": String(isSelected),
      class: isSelected ? "selected" : null,
    }, el("div", { class: "row" }, toggle, label));
    if (node.open && node.kids) item.append(treeList(node.kids, selected, rerender, level + 1));
    list.append(item);
  }
  return list;
}

// Arrow keys move through the visible nodes, Right opens (or enters) a folder, Left closes it
// (or goes to its parent), Enter shows the node's operations.
function treeKeys(container, rerender) {
  container.addEventListener("keydown", async (event) => {
    const current = document.activeElement;
    if (!current || !current.classList.contains("node")) return;
    const visible = [...container.querySelectorAll("a.node")];
    const index = visible.indexOf(current);
    const node = current.treeNode;
    const focus = (target) => {
      if (!target) return;
      for (const other of visible) other.tabIndex = -1;
      target.tabIndex = 0;
      target.focus();
    };
    switch (event.key) {
      case "ArrowDown": focus(visible[index + 1]); break;
      case "ArrowUp": focus(visible[index - 1]); break;
      case "Home": focus(visible[0]); break;
      case "End": focus(visible[visible.length - 1]); break;
      case "ArrowRight":
        if (node.children && !node.open) {
          node.open = true;
          if (!node.kids) await loadKids(node);
          rerender(node);
        } else if (node.open) {
          focus(visible[index + 1]);
        }
        break;
      case "ArrowLeft":
        if (node.open) {
          node.open = false;
          rerender(node);
        } else {
          const parentItem = current.closest("ul")?.closest("li");
          focus(parentItem?.querySelector("a.node"));
        }
        break;
      default:
        return;
    }
    event.preventDefault();
  });
}

export async function filesPage(main, components, params) {
  const filter = filterOf(params);
  const operation = params.get("op");
  const { node: selected, missing } = components.length ? await reveal(components) : { node: null, missing: null };
  if (!roots) await loadKids(null);

  const treePane = el("nav", { class: "tree-pane", "aria-label": "File tree" });
  const refresh = el("button", {
    type: "button", class: "refresh", text: "Refresh tree",
    onclick: async () => {
      forgetTree();
      await filesPage(main, components, params);
    },
  });
  const rerender = (focusNode) => {
    clear(treePane).append(roots.length ? treeList(roots, selected, rerender) : message("Nothing is recorded yet."));
    const target = treePane.querySelector(`a.node[data-node="${focusNode ? focusNode.id : selected ? selected.id : ""}"]`)
      || treePane.querySelector("a.node");
    if (target) {
      for (const other of treePane.querySelectorAll("a.node")) other.tabIndex = -1;
      target.tabIndex = 0;
      if (focusNode) target.focus();
    }
  };
  treeKeys(treePane, rerender);
  rerender(null);

  const opsPane = el("section", { class: "ops-pane", "aria-label": "Operations" });
  clear(main).append(el("div", { class: "files" }, el("div", { class: "tree-column" }, refresh, treePane), opsPane));

  if (missing !== null) {
    opsPane.append(message(`"${missing}" is not in the tree (any more).`, "error"));
    return;
  }
  if (!selected) {
    opsPane.append(message("Choose a file in the tree to see its operations."));
    return;
  }
  const fullPath = selected.path[0] === "/" ? "/" + selected.path.slice(1).join("/") : selected.path.join("/");
  const apply = (next) => {
    const query = new URLSearchParams(Object.entries(next).filter(([, value]) => value));
    location.hash = fileHref(selected.path) + (query.toString() ? "?" + query : "");
  };
  const rows = (await get("events", { id: selected.id, ...filter })).rows;
  opsPane.append(
    el("h2", { class: "path", text: fullPath }),
    el("div", { class: "tools" },
      await filterBar(filter, apply),
      el("a", { class: "button", href: url("export.csv", { id: selected.id, file: fullPath, ...filter }), download: "", text: "Export CSV" })),
    rows.length
      ? operationTable(rows, { fileComponents: selected.path, selected: operation })
      : message("No operations recorded for this file pass the filter."),
  );
  if (operation) {
    const row = opsPane.querySelector(`tr[data-id="${CSS.escape(operation)}"]`);
    if (row) {
      row.scrollIntoView({ block: "center" });
      row.focus();
    }
  }
}
