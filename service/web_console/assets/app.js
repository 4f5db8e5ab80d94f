// The console's start: the session, the sign-in and sign-out, and the pages by address.
import { get, post, setCsrf, SignedOut } from "./api.js";
import { clear, message } from "./dom.js";
import { filesPage, forgetTree } from "./files.js";
import { chronologicalPage } from "./chronological.js";
import { findPage } from "./find.js";
import { logPage } from "./log.js";
import { livePage, stopLive } from "./live.js";

const signin = document.getElementById("signin");
const app = document.getElementById("app");
const main = document.getElementById("main");

function showSignIn(reason = "") {
  stopLive();
  forgetTree();
  setCsrf("");
  app.hidden = true;
  signin.hidden = false;
  document.getElementById("signin-error").textContent = reason;
  document.getElementById("password").focus();
}

// "#/files/%2F/tmp?op=3" is the page "files", the components ["/", "tmp"] and the parameters.
function route() {
  const hash = location.hash.replace(/^#\/?/, "");
  const [path, query = ""] = hash.split("?", 2);
  const [page = "files", ...rest] = path.split("/");
  return { page: page || "files", components: rest.filter((part) => part !== "").map(decodeURIComponent), params: new URLSearchParams(query) };
}

let showing = 0;

async function show() {
  if (app.hidden) return;
  const { page, components, params } = route();
  const mine = ++showing;
  if (page !== "live") stopLive();
  for (const link of document.querySelectorAll("nav a[data-page]")) {
    if (link.dataset.page === page) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  document.title = `${page[0].toUpperCase()}${page.slice(1)} · nimbreld console`;
  main.setAttribute("aria-busy", "true");
  delete main.dataset.shown;
  try {
    switch (page) {
      case "chronological": await chronologicalPage(main, params); break;
      case "find": await findPage(main, params); break;
      case "log": await logPage(main); break;
      case "live": livePage(main); break;
      default: await filesPage(main, components, params); break;
    }
  } catch (error) {
    if (error instanceof SignedOut) {
      showSignIn("The session has ended: sign in again.");
      return;
    }
    if (mine === showing) clear(main).append(message(error.message, "error"));
  } finally {
    main.removeAttribute("aria-busy");
    // Which address the page now shows (the browser test waits for it).
    if (mine === showing) main.dataset.shown = location.hash;
  }
}

function showApp(csrf) {
  setCsrf(csrf);
  signin.hidden = true;
  app.hidden = false;
  document.getElementById("password").value = "";
  show();
}

document.getElementById("signin-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const button = document.getElementById("signin-button");
  button.disabled = true;
  try {
    const reply = await post("session", { password: document.getElementById("password").value });
    showApp(reply.csrf);
  } catch (error) {
    document.getElementById("signin-error").textContent =
      error instanceof SignedOut ? "The password is wrong." : error.message;
    document.getElementById("password").select();
  } finally {
    button.disabled = false;
  }
});

document.getElementById("signout").addEventListener("click", async () => {
  try {
    await post("signout");
  } catch {
    // Signed out already: the sign-in shows either way.
  }
  showSignIn("Signed out.");
});

window.addEventListener("hashchange", show);

(async () => {
  try {
    const session = await get("session");
    if (session.signedIn) showApp(session.csrf);
    else showSignIn();
  } catch (error) {
    showSignIn(error.message);
  }
})();
