// "相识卡片": one queue of the persons to attend to, the most pressing first; one card in
// the centre, up to three on each side, stepped through by arrows, dots, keys or autoplay.
import { memo, useEffect, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import { ChevronLeft, ChevronRight, Clock, MessageSquarePlus, Star } from 'lucide-react';
import type { PersonListItem, TodayOverview } from '../../api/records';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import { localeDate } from '../../lib/dateFormat';
import { readStored, writeStored } from '../../lib/storage';
import {
  buildPeopleDeck,
  clampIndex,
  deckContactDate,
  deckMeta,
  DECK_AUTOPLAY_MS,
  DECK_LIMIT,
  DECK_STORAGE_KEY,
  deckOffset,
  isDrawn,
  nextIndex,
  previousIndex,
  readDeckState,
  type DeckCard,
} from './deck';

export interface PeopleDeckProps {
  overview: TodayOverview | null | undefined;
  allPeople: readonly PersonListItem[];
  isLoading: boolean;
  onRecordInteraction: (personId: number) => void;
  onOpenPerson: (personId: number) => void;
}

function metaLine(person: PersonListItem): ReactNode {
  const meta = deckMeta(person);
  return meta.written ? <span translate="no">{meta.text}</span> : meta.text;
}

function lastContact(text: string | null): string | null {
  return deckContactDate(text, new Date(), (moment, options) => localeDate(moment, undefined, options));
}

export interface PersonFocusCardProps {
  card: DeckCard;
  isCenter: boolean;
  /** Which edge of a side card shows beside the centre card; its content leans there. */
  side?: 'left' | 'right';
  onActivate: () => void;
  onRecordInteraction: (personId: number) => void;
}

export const PersonFocusCard = memo(function PersonFocusCard({
  card,
  isCenter,
  side,
  onActivate,
  onRecordInteraction,
}: PersonFocusCardProps) {
  const lean = side === 'left' ? '!items-start !text-left' : side === 'right' ? '!items-end !text-right' : '';
  const { person } = card;
  const contact = lastContact(person.last_contact_at);
  const { categoryTag } = deckMeta(person);
  return (
    <article className={`relationship-focus-card ${isCenter ? 'is-selected' : ''}`} data-card-id={card.id}>
      <button type="button" className={`relationship-focus-body ${lean}`} onClick={onActivate}>
        {/* Named by what it shows, the action first: a name that differs from the visible
            text leaves a user who speaks to the page unable to say it. */}
        <span className="sr-only">{isCenter ? '打开人物档案' : '选择'}</span>
        <span className="relationship-focus-avatar">
          <PersonAvatar name={person.name} avatar={person.avatar} size={isCenter ? 'lg' : 'md'} />
        </span>
        <span className="mt-3 flex items-center gap-1">
          <span className="relationship-focus-name" translate="no">
            {person.name}
          </span>
          {person.is_starred ? <Star className="h-3.5 w-3.5 fill-amber-400 text-amber-400" aria-label="星标" /> : null}
        </span>
        <span className="relationship-focus-meta mt-1 max-w-full truncate">{metaLine(person)}</span>
        {isCenter ? (
          <>
            {categoryTag ? (
              <span className="relationship-focus-tag mt-2" translate="no">
                {categoryTag}
              </span>
            ) : null}
            <span className="relationship-focus-contact mt-2 inline-flex items-center gap-1">
              <Clock className="h-3 w-3" aria-hidden />
              {contact ? `上次联系 ${contact}` : '暂无联系记录'}
            </span>
          </>
        ) : null}
      </button>
      {isCenter ? (
        <button type="button" className="relationship-focus-action" onClick={() => onRecordInteraction(person.id)}>
          <MessageSquarePlus className="h-4 w-4" aria-hidden />
          记录联系
        </button>
      ) : null}
    </article>
  );
});

// The deck's two arrows; with fewer than two cards there is nowhere to turn.
const DECK_ARROWS = [
  { side: 'left', label: '上一个相识', icon: ChevronLeft, step: previousIndex },
  { side: 'right', label: '下一个相识', icon: ChevronRight, step: nextIndex },
] as const;

export const PeopleDeck = memo(function PeopleDeck({
  overview,
  allPeople,
  isLoading,
  onRecordInteraction,
  onOpenPerson,
}: PeopleDeckProps) {
  const [state, setState] = useState(() => readDeckState(readStored(DECK_STORAGE_KEY)));
  const cards = useMemo(
    () => (overview ? buildPeopleDeck(overview, new Date(), DECK_LIMIT, allPeople) : []),
    [overview, allPeople],
  );
  const n = cards.length;
  const index = n > 0 ? clampIndex(state.index, n) : state.index;

  useEffect(() => {
    if (n > 0 && state.index > n - 1) setState((previous) => ({ ...previous, index: n - 1 }));
  }, [n, state.index]);

  useEffect(() => {
    writeStored(DECK_STORAGE_KEY, JSON.stringify({ index: state.index, autoPlay: state.autoPlay }));
  }, [state.index, state.autoPlay]);

  useEffect(() => {
    if (!state.autoPlay || n < 2) return undefined;
    const timer = window.setInterval(
      () => setState((previous) => ({ ...previous, index: nextIndex(previous.index, n) })),
      DECK_AUTOPLAY_MS,
    );
    return () => window.clearInterval(timer);
  }, [state.autoPlay, n]);

  if (isLoading) {
    return (
      <div className="relationship-deck-state" role="status" aria-label="正在加载今日关注">
        <span className="today-spinner" aria-hidden />
      </div>
    );
  }
  if (n === 0) return <div className="relationship-deck-state">暂无相识</div>;

  const go = (to: number) => setState((previous) => ({ ...previous, index: to }));
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const moves: Record<string, () => number> = {
      ArrowLeft: () => previousIndex(index, n),
      ArrowRight: () => nextIndex(index, n),
      Home: () => 0,
      End: () => n - 1,
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    go(move());
  };

  return (
    <section className="relationship-deck" tabIndex={0} aria-label="相识卡片队列" onKeyDown={onKeyDown}>
      <div className="mb-2 flex items-center justify-between gap-3">
        <h2 className="text-sm font-bold text-ink-950">相识卡片</h2>
        <div className="flex items-center gap-2 text-xs text-ink-500">
          <span className="deck-counter tabular-nums">
            {index + 1} / {n}
          </span>
          <button
            type="button"
            className={`rounded-full border px-2 py-0.5 text-[11px] font-semibold ${state.autoPlay ? 'border-moss-500 bg-moss-50 text-moss-700' : 'border-paper-200 text-ink-500'}`}
            title={state.autoPlay ? '暂停自动播放' : '开始自动播放'}
            aria-pressed={state.autoPlay}
            onClick={(event) => {
              event.stopPropagation();
              setState((previous) => ({ ...previous, autoPlay: !previous.autoPlay }));
            }}
          >
            {state.autoPlay ? '⏸ 暂停' : '▶ 播放'}
          </button>
        </div>
      </div>
      <div className="relationship-deck-stage">
        {cards.map((card, i) => {
          const offset = deckOffset(i, index, n);
          if (!isDrawn(offset)) return null;
          return (
            <div
              key={card.id}
              className={`relationship-deck-card ${offset === 0 ? 'is-center' : ''}`}
              style={{
                ['--deck-offset' as string]: offset,
                zIndex: 20 - Math.abs(offset),
              }}
            >
              <PersonFocusCard
                card={card}
                isCenter={offset === 0}
                side={offset < 0 ? 'left' : offset > 0 ? 'right' : undefined}
                onActivate={() => (offset === 0 ? onOpenPerson(card.person.id) : go(i))}
                onRecordInteraction={onRecordInteraction}
              />
            </div>
          );
        })}
        {DECK_ARROWS.map(({ side, label, icon: Icon, step }) => (
          <button
            key={side}
            type="button"
            className={`relationship-deck-arrow is-${side}`}
            aria-label={label}
            disabled={n < 2}
            onClick={() => go(step(index, n))}
          >
            <Icon className="h-4 w-4" aria-hidden />
          </button>
        ))}
      </div>
      <div className="relationship-deck-dots mt-2 flex-wrap" role="group" aria-label="相识分页">
        {cards.map((card, i) => (
          <button
            key={card.id}
            type="button"
            className={i === index ? 'is-active' : ''}
            aria-label={`选择${card.person.name}`}
            aria-current={i === index ? 'true' : undefined}
            onClick={() => go(i)}
          />
        ))}
      </div>
    </section>
  );
});
