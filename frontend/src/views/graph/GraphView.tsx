// Filters, search, toolbar and selection over the loaded graph; draws through GraphCanvas.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Maximize2, RotateCcw, Search, SlidersHorizontal, TriangleAlert, ZoomIn, ZoomOut } from 'lucide-react';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { FilterControls } from '../../components/ui/FilterControls';
import { GraphCanvas, type ZoomCommand } from './GraphCanvas';
import {
  DEFAULT_GRAPH_FILTER,
  DRAWN_NODE_LIMIT,
  drawnPart,
  filteredGraph,
  filterShowing,
  isLargeGraph,
  layoutModeFor,
  RING_LEGEND,
  ringsShown,
  searchGraphNodes,
  type GraphEdge,
  type GraphFilter,
  type GraphNode,
} from './graphModel';

export type GraphMode = { type: 'global' } | { type: 'ego'; nodeId: string; label: string; depth: 1 | 2 };

export interface GraphTag {
  id: number;
  name: string;
}

// What a node panel is given; the page decides which panel a node opens.
export interface GraphPanelProps {
  node: GraphNode;
  onClose: () => void;
  onRefreshGraph: () => void;
  onFocusEgo: (node: GraphNode, depth: 1 | 2) => void;
}

export interface GraphViewProps {
  nodes: GraphNode[];
  edges: GraphEdge[];
  tags: GraphTag[];
  mode: GraphMode;
  loading: boolean;
  loaded: boolean;
  notice: string | null;
  autoOpenNodeId: string | null;
  onReturnGlobal: () => void;
  onFocusEgo: (node: GraphNode, depth: 1 | 2) => void;
  onRefreshGraph: () => void;
  onOpenPersons: () => void;
  renderPanel?: (props: GraphPanelProps) => ReactNode;
}

const NODE_TYPE_CHIPS: [string, string][] = [
  ['self', '自己'],
  ['person', '人物'],
  ['tag', '标签'],
  ['organization', '组织'],
];

const EDGE_TYPE_CHIPS: [string, string][] = [
  ['self_person', '我的关系'],
  ['relationship', '关系边'],
  ['person_organization', '组织边'],
  ['person_tag', '标签边'],
  ['project_person', '项目人'],
  ['project_organization', '项目组织'],
  ['project_tag', '项目标签'],
];

const STRENGTHS = [1, 2, 3, 4, 5].map((value) => ({ value, label: ['关系强度 ≥ ', value] }));

function toggled(set: ReadonlySet<string>, value: string): Set<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

function Chip({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={`rounded-full border px-2.5 py-1 text-xs font-medium transition ${
        active ? 'border-blue-200 bg-blue-50 text-blue-700' : 'border-paper-200 bg-white text-ink-400'
      }`}
    >
      {children}
    </button>
  );
}

// A filter of the toolbar that is on or off, tinted while on.
function FilterToggle({
  pressed,
  pressedClassName,
  onClick,
  children,
}: {
  pressed: boolean;
  pressedClassName: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      className={`app-button-ghost ${pressed ? pressedClassName : ''}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className="flex h-9 w-9 items-center justify-center rounded-full border border-paper-200 bg-white/90 text-ink-700 shadow-soft transition hover:text-ink-950"
    >
      {children}
    </button>
  );
}

export function GraphView({
  nodes,
  edges,
  tags,
  mode,
  loading,
  loaded,
  notice,
  autoOpenNodeId,
  onReturnGlobal,
  onFocusEgo,
  onRefreshGraph,
  onOpenPersons,
  renderPanel,
}: GraphViewProps) {
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<GraphFilter>(DEFAULT_GRAPH_FILTER);
  const [avatarMode, setAvatarMode] = useState(true);
  const [circleColorMode, setCircleColorMode] = useState(false);
  const [selectedNode, setSelectedNode] = useState<GraphNode | null>(null);
  const [focusRequest, setFocusRequest] = useState<string | null>(null);
  const [fitNonce, setFitNonce] = useState(0);
  const [releaseNonce, setReleaseNonce] = useState(0);
  const [zoomCommand, setZoomCommand] = useState<ZoomCommand>(null);
  const [lastAutoOpened, setLastAutoOpened] = useState<string | null>(null);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [drawAll, setDrawAll] = useState(false);
  // A node found by search or focus that lies outside the drawn part is drawn with it.
  const [pinned, setPinned] = useState<string | null>(null);

  const filtered = useMemo(() => filteredGraph(nodes, edges, filter), [nodes, edges, filter]);
  const results = useMemo(() => searchGraphNodes(filtered.nodes, query), [filtered.nodes, query]);
  const relationTypes = useMemo(() => {
    const seen = new Set<string>();
    for (const edge of edges) if (edge.type === 'relationship' && edge.relation_type) seen.add(edge.relation_type);
    // The user's own words: shown as written in every language.
    return [...seen].map((type) => ({ value: type, label: type, written: true }));
  }, [edges]);

  // A large graph is drawn from its most connected part (with the selected node) unless
  // the user asks for all of it; the counts stay those of the whole filtered graph.
  const large = isLargeGraph(filtered);
  const selectedId = selectedNode?.id ?? null;
  const drawn = useMemo(
    () => (large && !drawAll ? drawnPart(filtered, DRAWN_NODE_LIMIT, [pinned]) : filtered),
    [filtered, large, drawAll, pinned],
  );
  const drawnIds = useMemo(() => new Set(drawn.nodes.map((node) => node.id)), [drawn]);

  const rings = useMemo(() => ringsShown(drawn.nodes), [drawn.nodes]);

  useEffect(() => {
    if (!autoOpenNodeId || autoOpenNodeId === lastAutoOpened) return;
    const node = filtered.nodes.find((candidate) => candidate.id === autoOpenNodeId);
    if (!node) {
      // A node the filter hides (a project, from a project's "在关系图谱中查看") is shown
      // with its edges: the filter is widened and the node opened once it is drawn.
      const hidden = nodes.find((candidate) => candidate.id === autoOpenNodeId);
      if (hidden) setFilter((previous) => filterShowing(previous, hidden));
      return;
    }
    setLastAutoOpened(autoOpenNodeId);
    if (!drawnIds.has(node.id)) setPinned(node.id);
    setSelectedNode(node);
    setFocusRequest(`${node.id}:${Date.now()}`);
  }, [autoOpenNodeId, lastAutoOpened, filtered.nodes, drawnIds, nodes]);

  const selectNode = useCallback((node: GraphNode) => setSelectedNode(node), []);
  const zoomHandled = useCallback(() => setZoomCommand(null), []);
  const closePanel = useCallback(() => setSelectedNode(null), []);

  const chooseResult = (node: GraphNode) => {
    if (!drawnIds.has(node.id)) setPinned(node.id);
    setSelectedNode(node);
    setFocusRequest(`${node.id}:${Date.now()}`);
    setQuery('');
  };

  const reset = () => {
    setQuery('');
    setFilter(DEFAULT_GRAPH_FILTER);
    setSelectedNode(null);
    setFocusRequest(null);
    setReleaseNonce((value) => value + 1);
    setFitNonce((value) => value + 1);
  };

  const update = (change: Partial<GraphFilter>) => setFilter((previous) => ({ ...previous, ...change }));
  // A chip that shows or hides one kind of node or edge.
  const chip = (key: 'visibleTypes' | 'visibleEdgeTypes', type: string, label: string) => (
    <Chip key={type} active={filter[key].has(type)} onClick={() => update({ [key]: toggled(filter[key], type) })}>
      {label}
    </Chip>
  );
  const bound = (key: 'tagId' | 'relationType') => ({
    value: filter[key],
    onChange: (value: string) => update({ [key]: value }),
  });
  const sortedTags = [...tags].sort((a, b) => a.name.localeCompare(b.name, 'zh-CN'));

  // Separate texts, so the translation sees the fixed words apart from the node's name.
  const modeText =
    mode.type === 'global' ? (
      '全局图谱'
    ) : (
      <>
        {mode.label}
        {' · '}
        {mode.depth === 1 ? '直接关系' : '更多关联'}
      </>
    );

  return (
    <div className="graph-view relative h-full min-h-[480px] w-full overflow-hidden">
      <h1 className="sr-only">脉络</h1>
      <GraphCanvas
        nodes={drawn.nodes}
        edges={drawn.edges}
        selectedNodeId={selectedId}
        avatarMode={avatarMode}
        circleColorMode={circleColorMode}
        focusNodeId={focusRequest}
        fitNonce={fitNonce}
        releaseNonce={releaseNonce}
        zoomCommand={zoomCommand}
        onZoomCommandHandled={zoomHandled}
        onSelectNode={selectNode}
        onOpenPersons={onOpenPersons}
        layoutMode={layoutModeFor(drawn.nodes.length)}
        loaded={loaded}
      />

      <div className="graph-toolbar pointer-events-none absolute left-4 top-4 z-10 flex max-w-[calc(100%-32rem)] flex-wrap items-center gap-2">
        <div
          data-testid="graph-pill"
          className="pointer-events-auto flex items-center gap-2 rounded-full border border-paper-200 bg-white/90 px-3.5 py-2 text-xs font-medium text-ink-700 shadow-soft"
        >
          <span className="font-semibold text-ink-950">{modeText}</span>
          <span className="text-ink-300">·</span>
          <span data-testid="graph-node-count">{filtered.nodes.length} 节点</span>
          <span data-testid="graph-edge-count">{filtered.edges.length} 边</span>
          {loading ? <span className="text-blue-600">加载中</span> : null}
        </div>
        {large ? (
          <div className="pointer-events-auto flex items-center gap-2 rounded-full border border-paper-200 bg-white/90 px-3 py-1.5 text-xs text-ink-500 shadow-soft">
            <span>{drawAll ? '已绘制全部节点' : `已绘制连接最多的 ${drawn.nodes.length} 个节点`}</span>
            <button type="button" className="font-semibold text-blue-600" onClick={() => setDrawAll((value) => !value)}>
              {drawAll ? '只绘制主干' : '绘制全部'}
            </button>
          </div>
        ) : null}
        {selectedNode ? (
          <ActionButtons
            className="app-button-ghost pointer-events-auto"
            actions={[
              { label: '直接关系', onClick: () => onFocusEgo(selectedNode, 1) },
              { label: '更多关联', onClick: () => onFocusEgo(selectedNode, 2) },
            ]}
          />
        ) : null}
        {mode.type === 'ego' ? (
          <button type="button" className="app-button-ghost pointer-events-auto" onClick={onReturnGlobal}>
            返回全局
          </button>
        ) : null}
      </div>

      {/* Above the person card, so that the filter panel opens over it. */}
      <div className="absolute right-4 top-4 z-40 flex flex-col items-end gap-2">
        <div className="flex items-start gap-2">
          <div className="relative w-64">
            <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-ink-400" />
            <input
              data-graph-search
              type="search"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              placeholder="搜索人物、组织、标签"
              className="app-input w-full pl-9"
            />
            {query.trim() !== '' && results.length > 0 ? (
              <ul
                role="listbox"
                className="absolute left-0 right-0 top-full mt-1.5 overflow-hidden rounded-xl border border-paper-200 bg-white shadow-floating"
              >
                {results.map(({ node, reason }) => (
                  <li key={node.id}>
                    <button
                      type="button"
                      onClick={() => chooseResult(node)}
                      className="flex w-full items-center justify-between gap-3 px-3 py-2 text-left text-sm hover:bg-paper-50"
                    >
                      <span className="truncate font-medium text-ink-800">{node.label || node.title || '—'}</span>
                      <span className="shrink-0 text-xs text-ink-400">{reason}</span>
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
          <IconButton label="适配视图" onClick={() => setFitNonce((value) => value + 1)}>
            <Maximize2 className="h-4 w-4" />
          </IconButton>
          <IconButton label="缩小" onClick={() => setZoomCommand('out')}>
            <ZoomOut className="h-4 w-4" />
          </IconButton>
          <IconButton label="放大" onClick={() => setZoomCommand('in')}>
            <ZoomIn className="h-4 w-4" />
          </IconButton>
          <IconButton label="重置视图" onClick={reset}>
            <RotateCcw className="h-4 w-4" />
          </IconButton>
          <IconButton label="筛选" onClick={() => setFiltersOpen((value) => !value)}>
            <SlidersHorizontal className="h-4 w-4" />
          </IconButton>
        </div>

        {filtersOpen ? (
          <div
            data-testid="graph-filters"
            className="app-panel w-[22rem] max-w-[calc(100vw-2rem)] space-y-3 p-4 text-sm"
          >
            <div className="flex flex-wrap gap-1.5">
              {NODE_TYPE_CHIPS.map(([type, label]) => chip('visibleTypes', type, label))}
            </div>
            <FilterControls
              className="app-input w-full"
              filters={[
                { kind: 'records', label: '标签', empty: '全部标签', records: sortedTags, ...bound('tagId') },
                {
                  kind: 'options',
                  label: '关系类型',
                  empty: '全部关系类型',
                  options: relationTypes,
                  ...bound('relationType'),
                },
              ]}
            />
            <div className="flex flex-wrap gap-1.5">
              {chip('visibleTypes', 'project', '相关事项')}
              {EDGE_TYPE_CHIPS.map(([type, label]) => chip('visibleEdgeTypes', type, label))}
            </div>
            <FilterControls
              className="app-input w-full"
              filters={[
                {
                  kind: 'options',
                  label: '关系强度',
                  options: STRENGTHS,
                  value: String(filter.minStrength),
                  onChange: (value) => update({ minStrength: Number(value) }),
                },
              ]}
            />
            <div className="flex flex-wrap gap-1.5">
              <button
                type="button"
                className="app-button-ghost"
                onClick={() => update({ showIsolated: !filter.showIsolated })}
              >
                {filter.showIsolated ? '隐藏孤立节点' : '显示孤立节点'}
              </button>
              <button type="button" className="app-button-ghost" onClick={() => setAvatarMode((value) => !value)}>
                {avatarMode ? '头像模式' : '圆点模式'}
              </button>
              <button type="button" className="app-button-ghost" onClick={() => setCircleColorMode((value) => !value)}>
                {circleColorMode ? '按圈子着色' : '默认着色'}
              </button>
              <FilterToggle
                pressed={filter.starredOnly}
                pressedClassName="border-amber-200 bg-amber-50 text-amber-700"
                onClick={() => update({ starredOnly: !filter.starredOnly })}
              >
                仅看标星密友
              </FilterToggle>
              <FilterToggle
                pressed={filter.staleOnly}
                pressedClassName="border-rose-200 bg-rose-50 text-rose-700"
                onClick={() => update({ staleOnly: !filter.staleOnly })}
              >
                超过3个月未联系
              </FilterToggle>
              <button type="button" className="app-button-ghost" onClick={() => setReleaseNonce((value) => value + 1)}>
                重新布局
              </button>
            </div>
          </div>
        ) : null}
      </div>

      {rings.length > 0 ? (
        <div
          data-testid="graph-legend"
          className="pointer-events-none absolute bottom-4 right-4 z-10 flex flex-col gap-1 rounded-xl border border-paper-200 bg-white/90 px-3 py-2 text-xs text-ink-600 shadow-soft"
        >
          {rings.map((ring) => (
            <div key={ring} className="flex items-center gap-2">
              <span
                aria-hidden="true"
                className="inline-block h-3 w-3 rounded-full border-2 bg-transparent"
                style={{ borderColor: RING_LEGEND[ring].color }}
              />
              <span>{RING_LEGEND[ring].label}</span>
            </div>
          ))}
        </div>
      ) : null}

      {notice ? (
        <div
          role="status"
          className="absolute bottom-4 left-4 z-10 flex max-w-md items-center gap-2 rounded-xl border border-amber-200 bg-amber-50 px-3.5 py-2.5 text-sm text-amber-700 shadow-soft"
        >
          <TriangleAlert className="h-4 w-4 shrink-0" />
          <span>{notice}</span>
        </div>
      ) : null}

      {selectedNode && renderPanel
        ? renderPanel({ node: selectedNode, onClose: closePanel, onRefreshGraph, onFocusEgo })
        : null}
    </div>
  );
}
