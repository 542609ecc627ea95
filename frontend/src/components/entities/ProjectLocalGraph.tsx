// A project's local graph drawn as a small picture: the project in the middle, its
// persons, organizations and tags around it.
import { memo } from 'react';
import type { ProjectGraph } from '../../api/records.generated';
import { layoutLocalGraph, LOCAL_GRAPH_HEIGHT, LOCAL_GRAPH_WIDTH } from './localGraph';

// The labels are the records' names, which the translator leaves as written.
const RECORD_MARK = { translate: 'no' } as Record<string, string>;

// How every edge and every node's ring look on the dark ground.
const EDGE_LOOK = { stroke: 'rgba(148,163,184,.35)', strokeWidth: 1.4 };
const NODE_RING = { stroke: '#ffffff', strokeOpacity: 0.35, strokeWidth: 1.5 };

export const ProjectLocalGraph = memo(function ProjectLocalGraph({
  graph,
}: {
  graph: ProjectGraph | null | undefined;
}) {
  const layout = layoutLocalGraph(graph);
  if (!layout) {
    return (
      <p className="project-local-graph-empty rounded-2xl border border-dashed border-paper-300 px-4 py-6 text-center text-sm text-ink-500">
        暂无项目局部图谱。
      </p>
    );
  }
  return (
    <div
      className="project-local-graph overflow-hidden rounded-2xl border border-slate-800"
      style={{ backgroundColor: '#090d18' }}
    >
      <svg
        viewBox={`0 0 ${LOCAL_GRAPH_WIDTH} ${LOCAL_GRAPH_HEIGHT}`}
        role="img"
        aria-label="项目局部图谱"
        className="block h-auto w-full"
      >
        {layout.edges.map(({ key, ...ends }) => (
          <line key={key} {...ends} {...EDGE_LOOK} />
        ))}
        {layout.nodes.map((item) => (
          <g key={item.key} data-node-type={item.node.type} data-centre={item.centre ? 'true' : undefined}>
            <circle cx={item.x} cy={item.y} r={item.radius} fill={item.fill} {...NODE_RING} />
            <text
              x={item.x}
              y={item.y + item.radius + 13}
              textAnchor="middle"
              fill="#cbd5e1"
              fontSize={10}
              {...RECORD_MARK}
            >
              {item.label}
            </text>
          </g>
        ))}
      </svg>
    </div>
  );
});
