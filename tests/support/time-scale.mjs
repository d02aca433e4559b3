// How long a test waits for something that does come. Every such wait is a generous time for an
// idle machine times TIME_SCALE, the factor in KIV_TEST_TIME_SCALE (1 when unset): a loaded or
// slow machine raises it. Waits that expect nothing to happen stay short and fixed.

const text = process.env.KIV_TEST_TIME_SCALE ?? '';
export const TIME_SCALE = text === '' ? 1 : Number(text);
if (!(TIME_SCALE > 0)) throw new Error(`KIV_TEST_TIME_SCALE=${text} is not a positive number`);

// `ms` milliseconds, scaled.
export function scaled(ms) {
  return Math.ceil(ms * TIME_SCALE);
}
