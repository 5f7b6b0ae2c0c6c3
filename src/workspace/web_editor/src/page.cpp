/*
 * Builds the editor's HTML page together with its content security policy, and decides which
 * addresses the view may open. `assemble_page` copies the template, has `startup_script` fill in
 * the inline script, hashes that script into the policy and puts both into the copy. Filling is
 * plain text search, so the search texts must match the template byte for byte; one that is not
 * found changes nothing and gives no error. The inline script ends with the bridge, the JavaScript
 * that carries messages, key counts and snapshots between page and host.
 */
#include "tavrik_desktop/workspace/web_editor/page.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"

#include <nlohmann/json.hpp>

namespace tavrik_desktop::workspace::web_editor {

namespace {

// The page's placeholder policy and start-up script, as the template holds
// them: assemble_page finds them by these texts and puts the real ones in
// their place. Macros, so that the template below is one literal with them.
#define TAVRIK_TEMPLATE_POLICY \
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; font-src data:; img-src file: data: blob:"
// The generation and the theme stand without quotes, so they must be filled with JavaScript
// values; the scope and the language stand inside quotes and are filled with bare text. The bridge
// comes last because it reads the scope and the language from `window`.
#define TAVRIK_STARTUP_TEMPLATE \
    "window.TAVRIK_GENERATION=__TAVRIK_GENERATION__;window.TAVRIK_EDITOR_SCOPE='__TAVRIK_EDITOR_SCOPE__';" \
    "window.TAVRIK_LANGUAGE='__TAVRIK_LANGUAGE__';window.TAVRIK_THEME=__TAVRIK_THEME__;__TAVRIK_HOST_BRIDGE__"

// The macros are undefined after the template, and these views keep the same texts for the search
// at run time. Since both come from one macro, a change to it reaches the template and the search
// together.
constexpr std::string_view TEMPLATE_POLICY = TAVRIK_TEMPLATE_POLICY;
constexpr std::string_view STARTUP_TEMPLATE = TAVRIK_STARTUP_TEMPLATE;

// The raw string closes and opens again around each macro, and the compiler joins the neighbouring
// literals into one. The scripts stand at the end of the body, so the elements above them exist
// when they run, and the start-up script comes before the editor's. The language placeholder
// occurs twice: in the `html` element and inside the start-up script.
constexpr std::string_view TEMPLATE = R"html(<!doctype html>
<html lang="__TAVRIK_LANGUAGE__">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<base id="tavrik-base">
<meta http-equiv="Content-Security-Policy" content=")html" TAVRIK_TEMPLATE_POLICY R"html(">
<style>__TAVRIK_EDITOR_CSS__</style>
</head>
<body>
<section id="note-header" class="note-header" hidden>
<div id="note-cover" class="note-cover" hidden>
<img id="note-cover-image" alt="">
<div class="note-cover-actions">
<button id="note-cover-change" type="button"><svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.12 2.12 0 0 1 3 3L7 19l-4 1 1-4Z"/></svg></button>
<button id="note-cover-remove" type="button"><svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 6h18M8 6V4h8v2M5 6l1 15h12l1-15M10 10v7M14 10v7"/></svg></button>
</div>
</div>
<div class="note-title-row">
<input id="note-title" type="text" spellcheck="false">
<button id="note-cover-add" type="button"><svg viewBox="0 0 24 24" aria-hidden="true"><rect x="2" y="4" width="17" height="16" rx="2"/><circle cx="7" cy="9" r="1.5"/><path d="m2 16 5-5 5 5 3-3 4 4M20 3v6M17 6h6"/></svg></button>
</div>
</section>
<div id="note-tags" hidden></div>
<div id="editor"></div>
<div id="markdown-source" hidden></div>
<script>)html" TAVRIK_STARTUP_TEMPLATE R"html(</script>
<script>__TAVRIK_EDITOR_JS__</script>
</body>
</html>
)html";

#undef TAVRIK_TEMPLATE_POLICY
#undef TAVRIK_STARTUP_TEMPLATE

// Runs before the page script, in the one inline script the policy admits.
constexpr std::string_view BRIDGE = R"js((function () {
  'use strict';
  window.TAVRIK_TOUCH = false;
  // A message longer than PART_LENGTH goes to the host in parts (the host's
  // message_parts.h), back to back: the host's channel reads each message
  // it carries on the host's UI thread, all of it at once.
  var PART_LENGTH = 65536;
  var partedMessages = 0;
  function postToHost(text) {
    var ipc = window.ipc;
    if (!ipc || typeof ipc.postMessage !== 'function') return;
    text = String(text);
    if (text.length <= PART_LENGTH) {
      ipc.postMessage(text);
      return;
    }
    var ends = [];
    for (var at = 0; at < text.length; at = ends[ends.length - 1]) {
      var end = Math.min(at + PART_LENGTH, text.length);
      // Both halves of a surrogate pair in one part: a lone half would not
      // cross the channel as it is.
      var last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      ends.push(end);
    }
    partedMessages += 1;
    for (var i = 0, start = 0; i < ends.length; start = ends[i], i++) {
      ipc.postMessage('tavrik-part ' + partedMessages + ' ' + i + ' ' + ends.length + '\n' + text.slice(start, ends[i]));
    }
  }
  window.tavrikHost = window.ipc ? { postMessage: postToHost } : window.ipc;
  // A long text from the host comes in parts, a script each, for the same
  // reason: tavrikHostText(id, index, count, stretch) keeps one part, and
  // tavrikHostText(id, take) hands `take` the text once all of its parts
  // have come in order; a text that did not come whole is never taken.
  var hostText = null; // { id, count, stretches }
  window.tavrikHostText = function (id, index, count, stretch) {
    if (typeof index === 'function') {
      var whole = hostText !== null && hostText.id === id && hostText.stretches.length === hostText.count;
      var text = whole ? hostText.stretches.join('') : null;
      hostText = null;
      if (whole) index(text);
      else post({ type: 'error', message: window.TAVRIK_LANGUAGE === 'pl' ? 'Tekst notatki nie dotar\u0142 w ca\u0142o\u015bci.' : 'The note\'s text did not come whole.' });
      return;
    }
    if (index === 0) hostText = { id: id, count: count, stretches: [] };
    if (hostText !== null && hostText.id === id && hostText.count === count && hostText.stretches.length === index) hostText.stretches.push(stretch);
    else hostText = null;
  };
  var desktopComposing = false;
  // The trusted key presses the page has seen. The host counts the presses
  // it hands the page's view; they reach the page on another channel than
  // the host's scripts, so a script may overtake presses sent before it.
  // The page script's messages and the snapshot's answer say how many the
  // page has seen, and so does a "keys" message at most once a second while
  // presses come: a page busy with them is not silent.
  var keysSeen = 0;
  var keysReported = -Infinity;
  window.tavrikKeysSeen = function () { return keysSeen; };
  function post(message) {
    var host = window.tavrikHost;
    if (host && typeof host.postMessage === 'function') host.postMessage(JSON.stringify(message));
  }
  document.addEventListener('DOMContentLoaded', function () {
    var title = document.getElementById('note-title');
    if (title) title.setAttribute('aria-label', window.TAVRIK_LANGUAGE === 'pl' ? 'Tytu\u0142 dokumentu' : 'Document title');
  }, { once: true });
  document.addEventListener('compositionstart', function () { desktopComposing = true; }, true);
  document.addEventListener('compositionend', function () { desktopComposing = false; }, true);
  var ARROWS = {
    '\u001c': 'left', '\u001d': 'right', '\u001e': 'backward', '\u001f': 'forward',
    '\uf702': 'left', '\uf703': 'right', '\uf700': 'backward', '\uf701': 'forward'
  };
  // Some engines deliver arrow keys as characters: move the caret instead.
  function arrow(event, character) {
    if (typeof character !== 'string' || !Object.prototype.hasOwnProperty.call(ARROWS, character)) return false;
    var direction = ARROWS[character];
    event.preventDefault();
    event.stopImmediatePropagation();
    var selection = window.getSelection();
    if (selection && typeof selection.modify === 'function') {
      var unit = direction === 'backward' || direction === 'forward' ? 'line' : 'character';
      selection.modify(event.shiftKey ? 'extend' : 'move', direction, unit);
    }
    return true;
  }
  document.addEventListener('beforeinput', function (event) {
    if (event.inputType === 'insertText') arrow(event, event.data);
  }, true);
  var SHORTCUTS = { w: 'close-tab', n: 'new-note', f: 'search', ',': 'settings', q: 'quit' };
  document.addEventListener('keydown', function (event) {
    if (arrow(event, event.key)) return;
    if (window.TAVRIK_EDITOR_SCOPE === 'canvas' && event.key === 'Escape' && !desktopComposing) {
      event.preventDefault();
      post({ type: 'canvas-done', generation: window.tavrikCanvasGeneration });
      return;
    }
    var mac = typeof navigator.platform === 'string' && navigator.platform.indexOf('Mac') === 0;
    var modifier = mac ? event.metaKey : event.ctrlKey;
    if (!modifier || event.altKey || event.shiftKey || typeof event.key !== 'string') return;
    var action = SHORTCUTS[event.key.toLowerCase()];
    if (typeof action !== 'string' || !Object.prototype.hasOwnProperty.call(SHORTCUTS, event.key.toLowerCase())) return;
    event.preventDefault();
    post({ type: action });
  }, true);
  // The host's snapshot request: the current text, "unchanged" from a note
  // that holds exactly the text it was last given, or "blocked" while an
  // input method is composing. The page stays read-only from the moment it
  // hands its text over until the host has dealt with it; keys typed during
  // the hold into a note the page then leaves come as its "held-keys".
  // `keys` is the count of presses the host had handed the view when it
  // asked: presses still on their way belong to the text asked for. They
  // are typed as usual, and the answer waits for the last of them (or until
  // none has come for KEYS_WAIT ms); a press beyond them comes after the
  // request, and the request is answered before it.
  var KEYS_WAIT = 1500;
  function waitForKeys(request) {
    clearTimeout(request.timer);
    request.timer = setTimeout(function () {
      // Presses the page never gets would hold every later answer back.
      if (awaited === request) keysSeen = Math.max(keysSeen, request.until);
      answerAwaited();
    }, KEYS_WAIT);
  }
  var awaited = null; // { until, answer, timer, last, pressed }
  function answerAwaited() {
    var request = awaited;
    if (!request) return;
    awaited = null;
    clearTimeout(request.timer);
    request.answer();
  }
  // The last awaited press is in once the engine has dealt with it: with
  // the character it types, if any.
  function typesCharacter(event) {
    return typeof event.key === 'string' && event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey
      && !event.isComposing && !event.defaultPrevented;
  }
  function afterLastKey() {
    if (!awaited || awaited.pressed || (awaited.last && typesCharacter(awaited.last))) return;
    answerAwaited();
  }
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted) return;
    keysSeen += 1;
    var now = performance.now();
    if (now - keysReported >= 1000) {
      keysReported = now;
      post({ type: 'keys', keys: keysSeen });
    }
    if (!awaited) return;
    if (keysSeen > awaited.until) {
      answerAwaited();
      return;
    }
    waitForKeys(awaited);
    if (keysSeen === awaited.until) {
      awaited.last = event;
      setTimeout(afterLastKey, 0);
    }
  }, true);
  window.addEventListener('keypress', function (event) {
    if (!event.isTrusted || !awaited || keysSeen !== awaited.until) return;
    awaited.pressed = true;
    setTimeout(answerAwaited, 0);
  }, true);
  window.tavrikDesktopSnapshot = function (generation, token, finishEditing, keys) {
    // An earlier request is answered first, with what has come.
    answerAwaited();
    var answer = function () { answerSnapshot(generation, token, finishEditing); };
    if (typeof keys !== 'number' || !(keys > keysSeen)) {
      answer();
      return;
    }
    awaited = { until: keys, answer: answer, last: null, pressed: false, timer: 0 };
    waitForKeys(awaited);
  };
  function answerSnapshot(generation, token, finishEditing) {
    try {
      var blocked = desktopComposing;
      var editor = window.tavrikEditor;
      var checks = window.TAVRIK_EDITOR_SCOPE === 'document' && typeof editor.snapshotUnchanged === 'function';
      // The check ends the editing of tasks itself.
      var unchanged = !blocked && checks && editor.snapshotUnchanged(finishEditing);
      var text = blocked || unchanged ? null : editor.getMarkdown(checks ? false : finishEditing);
      var sent = text;
      if (!blocked && window.TAVRIK_EDITOR_SCOPE === 'canvas' && text === window.tavrikCanvasBaseline) {
        sent = window.tavrikCanvasOriginal;
      }
      if (!blocked) {
        if (typeof editor.holdForSnapshot === 'function') editor.holdForSnapshot(generation, token);
        else editor.setReadonly(true);
      }
      var reply = { type: 'snapshot', generation: generation, token: token, text: sent, blocked: blocked, finishEditing: finishEditing };
      if (unchanged) reply.unchanged = true;
      reply.keys = keysSeen;
      post(reply);
    } catch (error) {
      try {
        post({ type: 'snapshot', generation: generation, token: token, finishEditing: finishEditing, message: String(error), keys: keysSeen });
      } catch (ignored) {
        // Nothing reaches the host; its time-out ends the request.
      }
    }
  }
})();)js";

// Replaces each occurrence in place, from left to right. `search` must not be empty: find matches
// an empty text at every position, so the loop would not end.
void replace_all(std::string& text, std::string_view search, std::string_view replacement)
{
    std::size_t at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Goes on after the inserted text, so a replacement that contains the search text is not
        // searched again. With "a" replaced by "aa", "aba" becomes "aaba", the search goes on at
        // 2, and the result is "aabaa".
        at += replacement.size();
    }
}

// Searches for the tags and the content as one text. The template has two `<script>` elements, and
// the content is what tells them apart; an element whose content has already been changed is no
// longer found.
void replace_element(std::string& text, std::string_view open, std::string_view content, std::string_view close,
    std::string_view replacement)
{
    std::string element = std::string(open) + std::string(content) + std::string(close);
    replace_all(text, element, replacement);
}

constexpr std::string_view SCRIPT_OPEN = "<script>";
constexpr std::string_view SCRIPT_CLOSE = "</script>";

} // namespace

// The bridge compares this code with 'pl' to choose its own texts, and the page carries it as its
// `lang`. Each value other than Polish gives "en".
std::string_view language_code(PageLanguage language)
{
    return language == PageLanguage::Polish ? "pl" : "en";
}

// Gives the bridge alone, without the assignments that `startup_script` puts before it, though its
// code reads the scope and the language from `window`. Its `postToHost` cuts a long text by UTF-16
// units: 150000 of them go as parts 0, 1 and 2 with 65536, 65536 and 18928 units. If the first cut
// fell inside a surrogate pair, part 0 would end at 65535 and the later cuts would count from
// there. The header it writes is the one `read_message_part_header` reads.
std::string_view bridge_script()
{
    // In the bridge, a snapshot asked for with `keys` 7 while 5 presses are seen has to wait.
    // Press 6 starts the 1500 ms again; press 7 is the last, and if it types a character the
    // answer follows its keypress, else a zero timer after the keydown. Had `keys` been 5, the
    // answer would have come at once. Presses are counted by a capturing listener on `window`,
    // which runs before those on `document`, so an arrow key that is stopped there still counts.
    return BRIDGE;
}

// The result is the exact text that stands between the script tags. `assemble_page` hashes it, so
// a byte changed after that, even an added line break, would keep the browser from running it.
std::string startup_script(PageLanguage language, EditorScope scope)
{
    std::string script(STARTUP_TEMPLATE);
    replace_all(script, "__TAVRIK_LANGUAGE__", language_code(language));
    // Starting values, written as a JavaScript number here and as an empty object for the theme
    // below.
    replace_all(script, "__TAVRIK_GENERATION__", "0");
    replace_all(script, "__TAVRIK_EDITOR_SCOPE__", scope_text(scope));
    replace_all(script, "__TAVRIK_THEME__", "{}");
    // These two assignments stand before the bridge in the same script, so they are already made
    // when the bridge and the editor's script run.
    std::string bridge = "window.TAVRIK_TASK_SOURCE=";
    bridge += scope == EditorScope::Task ? "true" : "false";
    bridge += ";window.TAVRIK_CARET=\"composited\";";
    // The bridge must not contain the text of a closing script tag, not even in a string or a
    // comment: the HTML parser would end the element there, and the hash would no longer match.
    bridge += BRIDGE;
    // Filled in last, so that the replacements above do not search the bridge's long text.
    replace_all(script, "__TAVRIK_HOST_BRIDGE__", bridge);
    return script;
}

AssembledPage assemble_page(PageLanguage language, EditorScope scope, const PageOrigins& origins)
{
    std::string html(TEMPLATE);
    std::string script = startup_script(language, scope);

    // Note content is outside input (notebooks are shared): no inline script
    // but the start-up script may run, so the policy names it by its hash.
    std::string hash = "'sha256-" + tavrik_common::base64_encode(
                           [&] { auto d = tavrik_common::sha256(script); return std::string(d.begin(), d.end()); }())
        + "'";
    // The hash is the base64 form of the raw digest, 44 characters for 32 bytes, as the policy
    // syntax wants it; hexadecimal digits would match nothing. 'self' admits scripts from the
    // page's own origin and the hash admits the one inline script. What no directive names, such
    // as frames or connections, falls to default-src and is refused. Styles keep 'unsafe-inline',
    // so inline styles still work.
    std::string policy = "default-src 'none'; script-src 'self' " + hash
        + "; style-src 'self' 'unsafe-inline'; font-src data:; img-src " + origins.asset + " data: blob:";

    // Takes the placeholder policy out whole, and with it the 'unsafe-inline' for scripts. The
    // caller gets the same policy text beside the page.
    replace_all(html, TEMPLATE_POLICY, policy);
    // Must come before the language is filled in below. The search text still holds its
    // placeholders, so if `__TAVRIK_LANGUAGE__` had already become "en" in the page, the element
    // would not be found and the unfilled script would stay.
    replace_element(html, SCRIPT_OPEN, STARTUP_TEMPLATE, SCRIPT_CLOSE,
        std::string(SCRIPT_OPEN) + script + std::string(SCRIPT_CLOSE));
    // Only the `lang` of the `html` element is left to fill here; the script brought its own
    // language with it.
    replace_all(html, "__TAVRIK_LANGUAGE__", language_code(language));
    // The inline placeholder becomes a link. The path is appended with its own slash, so
    // `origins.editor` is expected without one at its end.
    replace_element(html, "<style>", "__TAVRIK_EDITOR_CSS__", "</style>",
        "<link rel=\"stylesheet\" href=\"" + origins.editor + "/editor.css\">");
    // Without `async` or `defer` the browser runs this script in document order, after the
    // start-up script, so the editor finds the `window` values and the bridge in place.
    replace_element(html, SCRIPT_OPEN, "__TAVRIK_EDITOR_JS__", SCRIPT_CLOSE,
        "<script src=\"" + origins.editor + "/editor.js\"></script>");
    return { std::move(html), std::move(policy) };
}

bool allow_navigation(std::string_view url, const PageOrigins& origins)
{
    // Compares the whole address: the start address with a query or a fragment added is a
    // different text and is refused.
    return url == start_url(origins) || url == "about:blank";
}

std::string json_string(std::string_view text)
{
    // The project's writer escapes exactly as the library does; only text
    // that is not UTF-8 needs the library's replacement.
    if (tavrik_common::unicode::valid_utf8(text))
        return tavrik_common::json_string(text);
    // The arguments ask for compact output that keeps characters beyond ASCII as they are. The
    // last one turns bytes that are not UTF-8 into U+FFFD, so "a", the byte 0xFF and "b" give a
    // string of three characters; the library's default would throw instead.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tavrik_desktop::workspace::web_editor
