// A table of operations: time, (file,) operation, details, user, process. Each row is focusable
// and its time links to the operation's own address.
import { el, arrowKeys, fileHref, pathComponents } from "./dom.js";

export function operationTable(rows, { withFile = false, fileComponents = null, selected = null, caption = "" } = {}) {
  const head = ["Time", ...(withFile ? ["File"] : []), "Operation", "Details", "User", "Process"];
  const body = el("tbody");
  for (const row of rows) {
    const components = withFile ? pathComponents(row.file) : fileComponents;
    const href = components && row.id ? fileHref(components, row.id) : null;
    const cells = [
      el("td", { "data-label": "Time" }, href ? el("a", { href, text: row.time, tabindex: "-1" }) : row.time),
    ];
    if (withFile) {
      cells.push(el("td", { "data-label": "File", class: "path" },
        el("a", { href: fileHref(components), text: row.file, tabindex: "-1" })));
    }
    cells.push(
      el("td", { "data-label": "Operation", class: `kind k${row.kind}`, text: row.kindName }),
      el("td", { "data-label": "Details", text: row.details }),
      el("td", { "data-label": "User", text: row.user }),
      el("td", { "data-label": "Process", class: "path", text: row.process }),
    );
    const tr = el("tr", {
      tabindex: "0",
      "data-id": row.id,
      class: selected && String(row.id) === String(selected) ? "selected" : null,
      "aria-selected": selected && String(row.id) === String(selected) ? "true" : null,
      onkeydown: (event) => {
        if (event.key === "Enter" && href) {
          location.hash = href;
        }
      },
    }, cells);
    body.append(tr);
  }
  const table = el("table", { class: "operations" },
    caption ? el("caption", { text: caption }) : null,
    el("thead", {}, el("tr", {}, head.map((text) => el("th", { scope: "col", text })))),
    body);
  arrowKeys(body, "tr");
  return table;
}
