// The left column: the brand, the five main entries and the settings; collapsible to
// icons for this launch.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PanelLeft, PanelLeftClose, Settings } from 'lucide-react';
import { productName, type Language } from '../i18n';
import type { Route } from '../lib/routes';
import { IconButton } from '../components/ui/IconButton';
import { SIDEBAR_ENTRIES } from './sidebarEntries';

const COLLAPSED_ITEM = 'app-sidebar-item flex h-10 w-10 items-center justify-center rounded-xl';

export function Sidebar({
  activeRoute,
  onNavigate,
  onOpenSettings,
}: {
  activeRoute: Route;
  onNavigate: (route: Route) => void;
  onOpenSettings: () => void;
}) {
  const [collapsed, setCollapsed] = useState(false);
  const { i18n } = useTranslation();
  return (
    <aside
      className={`app-sidebar flex shrink-0 flex-col gap-4 px-3 py-4 max-sm:w-full max-sm:flex-row max-sm:items-center ${collapsed ? 'w-[60px] px-2' : 'w-[190px]'}`}
      data-testid="sidebar"
    >
      <div className={`flex items-center gap-2.5 ${collapsed ? 'justify-center' : 'px-1'}`}>
        <img
          src="/app-icon.png"
          alt="暖邻"
          className={`${collapsed ? 'h-8 w-8' : 'h-10 w-10'} rounded-xl shadow-soft`}
        />
        {collapsed ? null : (
          <span className="text-lg font-semibold tracking-tight text-ink-950">
            {productName(i18n.language as Language)}
          </span>
        )}
      </div>
      <nav className="flex flex-1 flex-col gap-1 max-sm:flex-row">
        {SIDEBAR_ENTRIES.map(({ route, label, icon: Icon }) => {
          const selected = route === activeRoute;
          return (
            <button
              key={route}
              type="button"
              title={collapsed ? label : undefined}
              aria-current={selected ? 'page' : undefined}
              data-route={route}
              className={`app-sidebar-item flex h-10 items-center gap-2.5 rounded-xl border border-transparent text-sm font-medium transition ${collapsed ? 'justify-center px-0' : 'px-3'} ${selected ? 'is-selected' : ''}`}
              onClick={() => onNavigate(route)}
            >
              <Icon className={`h-4 w-4 shrink-0 ${selected ? 'text-moss-600' : 'text-ink-400'}`} />
              {collapsed ? null : <span>{label}</span>}
            </button>
          );
        })}
      </nav>
      {collapsed ? (
        <div className="flex flex-col items-center gap-1">
          <IconButton label="设置" icon={Settings} className={COLLAPSED_ITEM} onClick={onOpenSettings} />
          <IconButton
            label="展开侧栏"
            icon={PanelLeft}
            className={COLLAPSED_ITEM}
            onClick={() => setCollapsed(false)}
          />
        </div>
      ) : (
        <div className="app-sidebar-footer flex items-center gap-1.5 p-1.5">
          <button type="button" className="app-button-secondary h-9 flex-1 px-2 text-[13px]" onClick={onOpenSettings}>
            <Settings className="h-4 w-4" />
            设置
          </button>
          <IconButton
            label="收起侧栏"
            icon={PanelLeftClose}
            className="app-sidebar-item flex h-9 w-9 items-center justify-center rounded-lg"
            onClick={() => setCollapsed(true)}
          />
        </div>
      )}
    </aside>
  );
}
