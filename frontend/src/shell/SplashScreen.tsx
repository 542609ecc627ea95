// What shows while the back end is asked whether a workspace is open.
import { useTranslation } from 'react-i18next';
import { productName, type Language } from '../i18n';

export function SplashScreen() {
  const { i18n } = useTranslation();
  const name = productName(i18n.language as Language);
  return (
    <div className="app-shell flex min-h-screen items-center justify-center p-6" data-testid="splash">
      <div className="app-panel flex w-full max-w-sm animate-scale-in flex-col items-center gap-4 px-8 py-10 text-center">
        <img src="/app-icon.png" alt="暖邻" className="h-20 w-20 rounded-2xl shadow-soft" />
        <h1 className="text-2xl font-semibold tracking-tight text-ink-950">{name}</h1>
        <span className="inline-flex items-center gap-2 rounded-full bg-moss-50 px-3 py-1 text-xs font-medium text-moss-700">
          <span className="h-2 w-2 animate-pulse rounded-full bg-moss-500" />
          正在连接工作区
        </span>
        <p className="text-sm text-ink-500">{name} 正在检查工作区状态……</p>
      </div>
    </div>
  );
}
