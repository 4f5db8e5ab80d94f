// The filter bar of the operation lists: kind, user, process and since, as the viewer's filter
// panel offers them.
import { el } from "./dom.js";
import { get } from "./api.js";

export const kindNames = ["Any", "Create", "Read", "Write", "Delete", "Move", "Link", "Security", "Attributes"];
const periods = [
  ["", "Any time"],
  ["today", "Today"],
  ["yesterday", "Yesterday"],
  ["week", "This week"],
  ["month", "This month"],
];

export function filterOf(params) {
  return {
    kind: params.get("kind") || "",
    user: params.get("user") || "",
    proc: params.get("proc") || "",
    since: params.get("since") || "",
  };
}

function select(label, name, options, value, onChange) {
  const control = el("select", { name, "aria-label": label, onchange: onChange });
  for (const [optionValue, text] of options) {
    control.append(el("option", { value: optionValue, selected: String(optionValue) === value, text }));
  }
  return el("label", { class: "filter" }, el("span", { text: label }), control);
}

// The bar for Filter; Apply receives the new filter whenever a choice changes.
export async function filterBar(filter, apply) {
  // Asked each time: users and processes new since the last page then show up too.
  const known = await get("names");
  const byName = (a, b) => a.name.localeCompare(b.name);
  const bar = el("form", { class: "filters", role: "search", onsubmit: (event) => event.preventDefault() });
  const changed = () => {
    const data = new FormData(bar);
    apply({ kind: data.get("kind"), user: data.get("user"), proc: data.get("proc"), since: data.get("since") });
  };
  bar.append(
    select("Kind", "kind", kindNames.map((text, index) => [index === 0 ? "" : String(index), text]), filter.kind, changed),
    select("User", "user", [["", "Any"], ...[...known.users].sort(byName).map((u) => [String(u.id), u.name])], filter.user, changed),
    select("Process", "proc", [["", "Any"], ...[...known.procs].sort(byName).map((p) => [String(p.id), p.name])], filter.proc, changed),
    select("Since", "since", periods, filter.since, changed),
  );
  return bar;
}
