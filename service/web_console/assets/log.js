// The service's log, newest first.
import { el, clear, arrowKeys, message } from "./dom.js";
import { get } from "./api.js";

export async function logPage(main) {
  const rows = (await get("log")).rows.reverse();
  const body = el("tbody", {}, rows.map((row) => el("tr", { tabindex: "0", class: row.severity.toLowerCase() },
    el("td", { "data-label": "Time", text: row.time }),
    el("td", { "data-label": "Severity", text: row.severity }),
    el("td", { "data-label": "Message", class: "message", text: row.message }))));
  arrowKeys(body, "tr");
  clear(main).append(
    el("h2", { text: "Service log" }),
    rows.length
      ? el("table", { class: "log" }, el("thead", {}, el("tr", {}, ["Time", "Severity", "Message"].map((text) => el("th", { scope: "col", text })))), body)
      : message("The log is empty."),
  );
}
