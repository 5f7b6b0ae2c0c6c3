// The official MCP TypeScript SDK as a client of the desktop's endpoint:
//   node sdk_check.mjs <endpoint URL> <catalogue.json>
// (mcp_test_host starts the server and appends both). Exits non-zero on the
// first mismatch.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const [url, cataloguePath] = process.argv.slice(2);
const catalogue = JSON.parse(fs.readFileSync(cataloguePath, "utf8"));

const transportErrors = [];
const transport = new StreamableHTTPClientTransport(new URL(url));
const client = new Client({ name: "tavrik-sdk-check", version: "1.0.0" });
client.onerror = (error) => transportErrors.push(error);
await client.connect(transport);

assert.equal(transport.protocolVersion, "2025-03-26");
assert.deepEqual(client.getServerVersion(), { name: "tavrik", version: "0.1.0" });
assert.ok(client.getInstructions().startsWith("All open notebooks are shared automatically."));

// The stream the SDK may open by GET is refused, and the session goes on.
const get = await fetch(url, { headers: { Accept: "text/event-stream" } });
assert.equal(get.status, 405);
assert.equal(get.headers.get("content-type"), "application/json");

const listed = await client.listTools();
assert.deepEqual(listed.tools.map((tool) => tool.name), catalogue.tools.map((tool) => tool.name));
assert.equal(listed.tools.length, 33);
for (const [index, tool] of listed.tools.entries()) {
  assert.deepEqual(tool.inputSchema, catalogue.tools[index].inputSchema, tool.name);
  assert.equal(tool.description, catalogue.tools[index].description, tool.name);
}

assert.deepEqual(await client.ping(), {});

// One call: the result's single text item, parsed when it is JSON.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, "text", name);
  const text = result.content[0].text;
  if (result.isError) return { error: text };
  return JSON.parse(text);
}

const state = await call("get_app_state", {});
const root = state.notebooks[0].root;
const onDisk = (relative) => fs.readFileSync(path.join(root, relative), "utf8");
const revision = async (note) => (await call("read_note", { path: note })).revision;

// Every tool the dispatch serves, in an order where each finds what the
// earlier ones left.
const table = [
  ["list_notes", () => ({}), (r) => assert.ok(r.notes.some((n) => n.path === "Welcome.md"), JSON.stringify(r))],
  ["list_tree", () => ({}), (r) => assert.ok(JSON.stringify(r).includes("Projects"))],
  ["search_notes", () => ({ query: "apples" }), (r) => assert.ok(JSON.stringify(r).includes("Plan.md"))],
  ["read_note", () => ({ path: "Welcome.md" }), (r) => assert.equal(r.markdown, onDisk("Welcome.md"))],
  ["get_document_info", () => ({ path: "Projects/Plan.md" }), (r) => assert.ok(JSON.stringify(r.headings).includes("Steps"))],
  ["create_note", () => ({ path: "New.md", markdown: "# New\n\nfresh\n" }), () => assert.equal(onDisk("New.md"), "# New\n\nfresh\n")],
  ["write_note", async () => ({ path: "New.md", markdown: "# New\n\nrewritten\n", revision: await revision("New.md") }),
    () => assert.equal(onDisk("New.md"), "# New\n\nrewritten\n")],
  ["patch_note", async () => ({ path: "New.md", old_text: "rewritten", new_text: "patched", revision: await revision("New.md") }),
    () => assert.equal(onDisk("New.md"), "# New\n\npatched\n")],
  ["create_note", () => ({ path: "Undecided.md", markdown: "- [ ] one\n", document_kind: "unassigned" }), () => {}],
  ["choose_document_kind", async () => ({ path: "Undecided.md", document_kind: "task_list", revision: await revision("Undecided.md") }),
    (r) => assert.equal(r.document_kind, "task_list", JSON.stringify(r))],
  ["set_note_metadata", async () => ({ path: "New.md", icon: "🍎", revision: await revision("New.md") }),
    () => assert.ok(onDisk("New.md").includes("🍎"))],
  ["app_action", () => ({ action: "open_note", parameters: { path: "New.md" } }), (r) => assert.equal(r.ok, true)],
  ["app_action", () => ({ action: "nope" }), (r) => assert.deepEqual(r, { error: "This application action is unavailable." })],
];
for (const [name, args, check] of table) {
  const result = await call(name, await args());
  if (!(name === "app_action" && result.error)) assert.equal(result.error, undefined, `${name}: ${result.error}`);
  check(result);
}

// A session that keeps calling past the server's connection lifetime.
const until = Date.now() + 15000;
while (Date.now() < until) {
  await client.ping();
  await call("read_note", { path: "Welcome.md" });
  await new Promise((resolve) => setTimeout(resolve, 500));
}

await client.close();
assert.deepEqual(transportErrors.map(String), []);
console.log("sdk check passed");
