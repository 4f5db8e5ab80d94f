// Operations as the service stores them, newest on top, over server-sent events. The service
// keeps a bounded queue per view: when this view falls behind, it says how many it did not get.
import { el, clear, fileHref, pathComponents } from "./dom.js";

const keptRows = 500;
let source = null;

export function stopLive() {
  if (source) {
    source.close();
    source = null;
  }
}

export function livePage(main) {
  stopLive();
  const status = el("p", { class: "live-status", role: "status", text: "Connecting…" });
  const missed = el("p", { class: "error", role: "alert", hidden: true });
  let missedTotal = 0;
  const body = el("tbody");
  const table = el("table", { class: "operations live" },
    el("thead", {}, el("tr", {}, ["Time", "File", "Operation", "Details", "User", "Process"].map((text) => el("th", { scope: "col", text })))),
    body);
  clear(main).append(el("h2", { text: "Live" }), status, missed, table);

  source = new EventSource("/console/api/live");
  source.addEventListener("open", () => { status.textContent = "Watching: operations appear here as they are stored."; });
  source.addEventListener("error", () => { status.textContent = "The connection was lost; trying again…"; });
  source.addEventListener("missed", (event) => {
    missedTotal += JSON.parse(event.data).missed;
    missed.hidden = false;
    missed.textContent = `${missedTotal} operation${missedTotal === 1 ? " was" : "s were"} not shown: this view fell behind.`;
  });
  source.addEventListener("ops", (event) => {
    const rows = JSON.parse(event.data);
    const fragment = document.createDocumentFragment();
    for (const row of rows.reverse()) {
      fragment.append(el("tr", { tabindex: "0" },
        el("td", { "data-label": "Time", text: row.time }),
        el("td", { "data-label": "File", class: "path" }, el("a", { href: fileHref(pathComponents(row.file)), text: row.file, tabindex: "-1" })),
        el("td", { "data-label": "Operation", class: `kind k${row.kind}`, text: row.kindName }),
        el("td", { "data-label": "Details", text: row.details }),
        el("td", { "data-label": "User", text: row.user }),
        el("td", { "data-label": "Process", class: "path", text: row.process })));
    }
    body.prepend(fragment);
    while (body.rows.length > keptRows) body.lastElementChild.remove();
  });
}
