// Every operation in time order, with the filters, a page at a time. A page is addressed by
// where it starts (the time and ID of the row before it, or after it going back), so a page deep
// in the list costs the service what the first one does, and its address can be shared.
import { el, clear, message } from "./dom.js";
import { get, url } from "./api.js";
import { filterBar, filterOf } from "./filters.js";
import { operationTable } from "./operations.js";

const pageSize = 200;

function hashOf(filter, position) {
  const query = new URLSearchParams(Object.entries({ ...filter, ...position }).filter(([, value]) => value !== "" && value !== undefined));
  const text = query.toString();
  return `#/chronological${text ? "?" + text : ""}`;
}

export async function chronologicalPage(main, params) {
  const filter = filterOf(params);
  const position = {
    from: params.get("from") || "start",
    t: params.get("t") || "",
    id: params.get("id") || "",
    offset: params.get("offset") || "0",
  };
  const reply = await get("chronological", { ...filter, ...position, limit: pageSize });
  const rows = reply.rows;
  const offset = Number(position.offset) || 0;
  const backward = position.from === "before" || position.from === "end";
  const first = rows[0];
  const last = rows[rows.length - 1];
  const atStart = position.from === "start" || (backward && !reply.more);
  const atEnd = position.from === "end" || (!backward && !reply.more);
  const go = (next) => () => { location.hash = hashOf(filter, next); };
  const nav = el("div", { class: "pager", role: "navigation", "aria-label": "Pages" },
    el("button", { type: "button", disabled: atStart, onclick: go({ from: "start" }), text: "⇤ Oldest" }),
    el("button", {
      type: "button", disabled: atStart || !first,
      onclick: first && go({ from: "before", t: first.key.t, id: first.key.id, offset: Math.max(0, offset - pageSize) }),
      text: "‹ Earlier",
    }),
    el("button", {
      type: "button", disabled: atEnd || !last,
      onclick: last && go({ from: "after", t: last.key.t, id: last.key.id, offset: offset + rows.length }),
      text: "Later ›",
    }),
    el("button", { type: "button", disabled: atEnd, onclick: go({ from: "end" }), text: "Newest ⇥" }),
  );
  const apply = (next) => { location.hash = hashOf(next, {}); };
  clear(main).append(
    el("h2", { text: "Chronological" }),
    el("div", { class: "tools" },
      await filterBar(filter, apply),
      el("a", { class: "button", href: url("export.csv", filter), download: "", text: "Export CSV" })),
    nav,
    rows.length ? operationTable(rows, { withFile: true }) : message("No operations pass the filter."),
  );
}
