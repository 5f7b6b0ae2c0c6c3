// Theme colours as custom properties, and the colour mixes of the style
// sheets. The page's engine has no color-mix(): the bundler replaces each mix
// by a custom property (--tavrik-mix-N) and lists it here, and the page
// computes the colours in sRGB whenever the theme changes.
import { MIXES } from 'tavrik:colour-mixes';

const COLOURS = {
  background: '--tavrik-background',
  foreground: '--tavrik-foreground',
  surface: '--tavrik-surface',
  surfaceForeground: '--tavrik-surface-foreground',
  accent: '--tavrik-accent',
  accentForeground: '--tavrik-accent-foreground',
  error: '--tavrik-error',
};

export function applyTheme(theme) {
  if (theme == null || typeof theme !== 'object') return;
  const root = document.documentElement;
  const dark = theme.dark === true;
  root.style.colorScheme = dark ? 'dark' : 'light';
  root.dataset.theme = dark ? 'dark' : 'light';
  root.dataset.highContrast = theme.highContrast === true ? 'true' : 'false';
  for (const [key, property] of Object.entries(COLOURS)) {
    if (typeof theme[key] === 'string') root.style.setProperty(property, theme[key]);
  }
  updateColourMixes();
}

let probe = null;

// [r, g, b, a] with channels 0..255 and alpha 0..1, or null.
function resolveColour(element, value) {
  const trimmed = value.trim();
  if (trimmed === '') return null;
  if (!probe) {
    probe = document.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.display = 'none';
  }
  element.appendChild(probe);
  probe.style.color = '';
  probe.style.color = trimmed;
  const computed = probe.style.color ? getComputedStyle(probe).color : '';
  probe.remove();
  const match = /rgba?\(([^)]+)\)/.exec(computed);
  if (!match) return null;
  const parts = match[1].split(/[\s,/]+/).filter(Boolean).map(Number);
  return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
}

// CSS color-mix in sRGB: percentages normalised to a sum of 100 %, a missing
// one taking the rest, alpha premultiplied, and a sum below 100 % scaling
// the alpha.
export function mixColours(first, p1, second, p2) {
  let a = p1;
  let b = p2;
  if (a == null && b == null) { a = 50; b = 50; } else if (a == null) a = 100 - b; else if (b == null) b = 100 - a;
  const sum = a + b;
  if (sum <= 0) return null;
  const scale = Math.min(sum, 100) / 100;
  a /= sum;
  b /= sum;
  const alpha = first[3] * a + second[3] * b;
  const channel = (i) => (alpha === 0 ? 0 : (first[i] * first[3] * a + second[i] * second[3] * b) / alpha);
  const round = (v) => Math.round(Math.min(255, Math.max(0, v)));
  return [round(channel(0)), round(channel(1)), round(channel(2)), Math.round(alpha * scale * 1000) / 1000];
}

function operandValue(element, operand) {
  const variable = /^var\((--[\w-]+)(?:\s*,\s*(.+))?\)$/.exec(operand.colour);
  if (!variable) {
    if (/^currentcolor$/i.test(operand.colour)) return getComputedStyle(element).color;
    return operand.colour;
  }
  const value = getComputedStyle(element).getPropertyValue(variable[1]);
  return value.trim() !== '' ? value : variable[2] ?? '';
}

// Works out the mixes on `element` (as inline custom properties). A mix may
// take a colour that is itself a mix (a rule's colour mixed from the kit's
// outline colour, which the page sheet mixes from the theme): the mixes are
// worked out again until none changes, so that each one is made of its
// operands' colours of this theme, whatever their order.
function mixOn(element) {
  for (let pass = 0; pass <= MIXES.length; pass++) {
    let changed = false;
    MIXES.forEach((mix, index) => {
      const first = resolveColour(element, operandValue(element, mix.first));
      const second = resolveColour(element, operandValue(element, mix.second));
      const name = `--tavrik-mix-${index}`;
      const before = element.style.getPropertyValue(name);
      let value = '';
      if (first && second) {
        const [r, g, b, a] = mixColours(first, mix.first.percent, second, mix.second.percent);
        value = `rgba(${r}, ${g}, ${b}, ${a})`;
      }
      if (value === before) return;
      changed = true;
      if (value) element.style.setProperty(name, value); else element.style.removeProperty(name);
    });
    if (!changed) break;
  }
}

let editorMixes = null;

// The mixes of the page (on the root element) and of the editor's element,
// whose sheet defines the kit's colours that some mixes take. The kit makes
// that element anew (with each new document), so its mixes go into a rule
// of their own, worked out on a stand-in element where the editor's is.
export function updateColourMixes() {
  mixOn(document.documentElement);
  const stand = document.createElement('div');
  stand.className = 'milkdown';
  stand.hidden = true;
  (document.getElementById('editor') ?? document.body).appendChild(stand);
  mixOn(stand);
  const declarations = MIXES.map((_, index) => {
    const value = stand.style.getPropertyValue(`--tavrik-mix-${index}`);
    return value ? `--tavrik-mix-${index}:${value};` : '';
  }).join('');
  stand.remove();
  if (!editorMixes) {
    editorMixes = document.createElement('style');
    editorMixes.id = 'tavrik-colour-mixes';
    document.head.appendChild(editorMixes);
  }
  editorMixes.textContent = `.milkdown{${declarations}}`;
}
