// The service's JSON under /console/api/: every call sends the session cookie, and the calls
// that change something the session's CSRF token.

let csrfToken = "";

export function setCsrf(token) {
  csrfToken = token || "";
}

export class SignedOut extends Error {}

async function reply(response) {
  let body = {};
  try {
    body = await response.json();
  } catch {
    body = {};
  }
  if (response.status === 401) {
    throw new SignedOut(body.error || "Not signed in");
  }
  if (!response.ok) {
    throw new Error(body.error || `The service answered ${response.status}`);
  }
  return body;
}

// GET of an API path with the given parameters (empty ones left out).
export async function get(path, params = {}) {
  const response = await fetch(url(path, params), { credentials: "same-origin", cache: "no-store" });
  return reply(response);
}

export async function post(path, body = {}) {
  const response = await fetch(`/console/api/${path}`, {
    method: "POST",
    credentials: "same-origin",
    cache: "no-store",
    headers: { "Content-Type": "application/json", "X-CSRF-Token": csrfToken },
    body: JSON.stringify(body),
  });
  return reply(response);
}

export function url(path, params = {}) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== "") {
      query.set(name, String(value));
    }
  }
  const text = query.toString();
  return `/console/api/${path}${text ? "?" + text : ""}`;
}
