// Views as the native side sends them, for the page tests and the benchmark.

const hex2 = (byte) => byte.toString(16).toUpperCase().padStart(2, "0");
const roundHalfAway = (x) => Math.sign(x) * Math.round(Math.abs(x));

function hslText([r, g, b]) {
  const [rf, gf, bf] = [r / 255, g / 255, b / 255];
  const max = Math.max(rf, gf, bf);
  const min = Math.min(rf, gf, bf);
  const lightness = (max + min) / 2;
  const delta = max - min;
  let hue = 0;
  let saturation = 0;
  if (delta > 0) {
    saturation = delta / (1 - Math.abs(2 * lightness - 1));
    if (max === rf) hue = 60 * (((gf - bf) / delta + 6) % 6);
    else if (max === gf) hue = 60 * ((bf - rf) / delta + 2);
    else hue = 60 * ((rf - gf) / delta + 4);
  }
  const h = roundHalfAway(hue) % 360;
  return `hsl(${h}, ${roundHalfAway(saturation * 100)}%, ${roundHalfAway(lightness * 100)}%)`;
}

export function entry(id, color, pickedAt = 1_760_000_000_000 + id) {
  const [r, g, b] = color;
  return {
    id,
    hex: `#${hex2(r)}${hex2(g)}${hex2(b)}`,
    rgb: `rgb(${r}, ${g}, ${b})`,
    hsl: hslText(color),
    pickedAt,
  };
}

// A view with the defaults of a fresh start; `account` is merged field by field.
export function view({ account = {}, ...rest } = {}) {
  return {
    format: "hex",
    shortcut: "Alt+Shift+C",
    shortcutOk: true,
    account: { state: "signedOut", email: "", waiting: 0, problem: null, ...account },
    history: [],
    ...rest,
  };
}

// `count` entries of distinct colours, newest (highest id) first.
export function longHistory(count, seed = 0) {
  return Array.from({ length: count }, (_, index) => {
    const n = count - index + seed;
    return entry(n, [(n * 53) % 256, (n * 97) % 256, (n * 151) % 256]);
  });
}
