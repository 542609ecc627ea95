// One boundary around every page: a page that throws while rendering is replaced by a
// card, and the rest of the layout keeps working. Leaving the route clears the failure.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { TriangleAlert } from 'lucide-react';

interface Props {
  resetKey: string;
  onReturnToday: () => void;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  resetKey: string;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error ?? '');
}

export class AppErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.resetKey) return { resetKey: props.resetKey, error: null, failed: false };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('[AppErrorBoundary]', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const message = messageOf(this.state.error);
    return (
      <div className="flex h-full items-center justify-center p-6" role="alert">
        <div className="app-panel w-full max-w-lg p-6 text-center">
          <TriangleAlert className="mx-auto h-8 w-8 text-amber-700" />
          <h2 className="mt-3 text-lg font-semibold text-ink-950">页面加载失败</h2>
          <p className="mt-1 text-sm text-ink-500">你可以刷新页面，或返回总览。</p>
          {message ? (
            <pre className="mt-4 max-h-40 overflow-auto whitespace-pre-wrap rounded-xl bg-paper-100 p-3 text-left font-mono text-xs text-ink-700">
              {message}
            </pre>
          ) : null}
          <div className="mt-5 flex justify-center gap-2">
            <button type="button" className="app-button-secondary" onClick={() => window.location.reload()}>
              刷新页面
            </button>
            <button
              type="button"
              className="app-button-primary"
              onClick={() => {
                this.setState({ error: null, failed: false });
                this.props.onReturnToday();
              }}
            >
              返回总览
            </button>
          </div>
        </div>
      </div>
    );
  }
}
