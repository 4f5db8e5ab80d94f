// Building the page: every text from the service goes in as text (textContent, attribute
// values), never as markup, so a file named like an HTML tag shows as its name.

export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) {
      continue;
    }
    if (name === "class") {
      node.className = value;
    } else if (name === "text") {
      node.textContent = value;
    } else if (name.startsWith("on")) {
      node.addEventListener(name.slice(2), value);
    } else {
      node.setAttribute(name, value === true ? "" : String(value));
    }
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) {
      continue;
    }
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// Up and Down (and Home, End) move the focus between the focusable rows of a list or table.
export function arrowKeys(container, rowSelector) {
  container.addEventListener("keydown", (event) => {
    const rows = [...container.querySelectorAll(rowSelector)];
    const index = rows.indexOf(document.activeElement);
    if (index < 0) {
      return;
    }
    let next = -1;
    if (event.key === "ArrowDown") next = Math.min(rows.length - 1, index + 1);
    else if (event.key === "ArrowUp") next = Math.max(0, index - 1);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = rows.length - 1;
    if (next >= 0) {
      event.preventDefault();
      rows[next].focus();
    }
  });
}

// A file's path as the tree's components: "/" and then every name ("/tmp/a" is "/", "tmp", "a").
export function pathComponents(path) {
  const parts = path.split("/").filter((part) => part !== "");
  return path.startsWith("/") ? ["/", ...parts] : parts;
}

// The console's address of a file (and of one of its operations).
export function fileHref(components, operation) {
  const path = components.map(encodeURIComponent).join("/");
  return `#/files/${path}${operation ? "?op=" + encodeURIComponent(operation) : ""}`;
}

export function message(text, kind = "notice") {
  return el("p", { class: kind, role: kind === "error" ? "alert" : "status", text });
}
