// Dates written in a locale. A moment's own toLocaleString builds a new formatter on every
// call, which costs far more than the formatting itself; a list of a few dozen dates drawn
// again on every change of the page paid that each time. The formatters are made once per
// locale and set of options and kept.
type Kind = 'date' | 'any';

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, made);
  }
  return made;
}

const DATE_FIELDS = ['weekday', 'year', 'month', 'day'] as const;
const TIME_FIELDS = ['dayPeriod', 'hour', 'minute', 'second', 'fractionalSecondDigits'] as const;

// The options the moment's own methods would use: toLocaleDateString adds year, month and
// day when no date field is asked for; toLocaleString adds those and hour, minute and
// second when neither a date nor a time field is.
function completed(options: Intl.DateTimeFormatOptions, kind: Kind): Intl.DateTimeFormatOptions {
  const has = (fields: readonly string[]) => fields.some((field) => field in options);
  const styled = 'dateStyle' in options || 'timeStyle' in options;
  if (styled || has(DATE_FIELDS) || (kind === 'any' && has(TIME_FIELDS))) return options;
  const date = { year: 'numeric', month: 'numeric', day: 'numeric' } as const;
  return kind === 'date'
    ? { ...options, ...date }
    : { ...options, ...date, hour: 'numeric', minute: 'numeric', second: 'numeric' };
}

/** Month, day, hour and minute, two digits each, on a 24-hour clock: the drawers' and the detail's times. */
export const MONTH_DAY_TIME: Intl.DateTimeFormatOptions = {
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
};

/** What `moment.toLocaleDateString(locale, options)` gives. */
export function localeDate(moment: Date, locale: string | undefined, options: Intl.DateTimeFormatOptions = {}): string {
  return formatter(locale, completed(options, 'date')).format(moment);
}

/** What `moment.toLocaleString(locale, options)` gives. */
export function localeDateTime(
  moment: Date,
  locale: string | undefined,
  options: Intl.DateTimeFormatOptions = {},
): string {
  return formatter(locale, completed(options, 'any')).format(moment);
}

/**
 * Makes a first formatter before one is needed: the engine's first one in a window loads its
 * calendar and time-zone data, some 50 ms (far more on a busy machine). Made while the window
 * waits for the back end, that cost is not added to the first drawing of a page that shows a
 * date. The data is loaded a part per task (the locale's, the numbers', the calendar's, the
 * time zone's): in one task it blocked a freshly opened window for a fifth of a second.
 */
const PREPARE_STEPS: ((locale: string) => unknown)[] = [
  (locale) => new Intl.Locale(locale).maximize(),
  (locale) => Intl.DateTimeFormat.supportedLocalesOf([locale]),
  (locale) => new Intl.NumberFormat(locale).format(1),
  (locale) => new Intl.DateTimeFormat(locale, { timeZone: 'UTC' }).format(0),
  (locale) => localeDate(new Date(), locale, { month: '2-digit', day: '2-digit' }),
];

export function prepareDateFormats(
  locale: string,
  later: (step: () => void) => void = (step) => window.setTimeout(step, 0),
): void {
  let at = 0;
  const next = () => {
    PREPARE_STEPS[at](locale);
    at += 1;
    if (at < PREPARE_STEPS.length) later(next);
  };
  later(next);
}
