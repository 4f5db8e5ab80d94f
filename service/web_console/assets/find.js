// Find files by name: * stands for any run of characters, ? for one; letters match in either case.
import { el, clear, arrowKeys, fileHref, pathComponents, message } from "./dom.js";
import { get } from "./api.js";

export async function findPage(main, params) {
  const pattern = params.get("pattern") || "";
  const input = el("input", { type: "search", name: "pattern", value: pattern, placeholder: "*.conf", "aria-label": "Name pattern", required: true });
  const form = el("form", {
    class: "find",
    role: "search",
    onsubmit: (event) => {
      event.preventDefault();
      location.hash = `#/find?pattern=${encodeURIComponent(input.value)}`;
    },
  }, input, el("button", { type: "submit", text: "Find" }));
  clear(main).append(el("h2", { text: "Find files" }), form);
  if (!pattern) {
    input.focus();
    return;
  }
  const rows = (await get("find", { pattern })).rows;
  if (!rows.length) {
    main.append(message(`No file matches "${pattern}".`));
    return;
  }
  const list = el("ul", { class: "found", "aria-label": "Files found" },
    rows.map((row) => el("li", {}, el("a", { href: fileHref(pathComponents(row.name)), class: `node${row.folder ? " folder" : ""}`, text: row.name }))));
  arrowKeys(list, "a");
  main.append(el("p", { class: "count", text: `${rows.length} file${rows.length === 1 ? "" : "s"}` }), list);
}
