// The welcome card over the layout: step dots, the step's text and its action.
import { ArrowRight, Sparkles, X } from 'lucide-react';
import { BUILTIN_AVATARS } from '../../assets/avatars';
import { IconButton } from '../../components/ui/IconButton';
import { Overlay } from '../../components/ui/Overlay';
import type { Route } from '../../lib/routes';
import { STEP_ICONS, type Onboarding } from './onboarding';

export function OnboardingOverlay({
  onboarding,
  onNavigate,
}: {
  onboarding: Onboarding;
  onNavigate: (route: Route) => void;
}) {
  const { open, steps, currentStep, current: step, isLastStep: last } = onboarding;
  const { completeStep: onNext, dismissOnboarding: onDismiss } = onboarding;
  const Icon = STEP_ICONS[step.icon] ?? Sparkles;
  return (
    <Overlay
      open={open}
      onClose={onDismiss}
      label={step.title}
      backdropLabel="关闭引导"
      backdropClassName="animate-fade-in bg-ink-950/40 layer-ground-blur"
      className="z-[60]"
      panelClassName="app-modal relative w-full max-w-[28rem] animate-scale-in rounded-[20px] border p-6 shadow-floating"
      // The step's action, the way on that the card offers.
      initialFocus={(panel) => panel.querySelector<HTMLElement>('.app-button-primary')}
      testId="onboarding"
    >
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-1.5">
          {steps.map((s, index) => (
            <span
              key={s.id}
              className={`h-1.5 rounded-full transition-all ${index === currentStep ? 'w-6 bg-moss-600' : index < currentStep ? 'w-1.5 bg-moss-200' : 'w-1.5 bg-paper-300'}`}
            />
          ))}
        </div>
        <IconButton
          label="关闭"
          icon={X}
          tooltip={false}
          className="app-modal-close inline-flex h-8 w-8 items-center justify-center rounded-lg"
          onClick={onDismiss}
        />
      </div>
      <div className="mt-5 flex h-12 w-12 items-center justify-center rounded-2xl bg-moss-50">
        <Icon className="h-6 w-6 text-moss-600" />
      </div>
      <h2 className="mt-4 text-xl font-semibold text-ink-950">{step.title}</h2>
      <p className="mt-2 text-sm leading-6 text-ink-600">{step.description}</p>
      {step.id === 'add-people' ? (
        <div className="mt-4 flex -space-x-2" aria-hidden="true">
          {BUILTIN_AVATARS.slice(0, 6).map((avatar) => (
            <img
              key={avatar.id}
              src={avatar.url}
              alt=""
              className="h-9 w-9 rounded-full border-2 border-white bg-white"
            />
          ))}
        </div>
      ) : null}
      <div className="mt-6 flex items-center justify-between">
        <span className="text-xs text-ink-400">
          {currentStep + 1} / {steps.length}
        </span>
        <div className="flex items-center gap-2">
          {last ? null : (
            <button type="button" className="app-button-ghost" onClick={onDismiss}>
              跳过
            </button>
          )}
          <button
            type="button"
            className="app-button-primary"
            onClick={() => {
              if (step.targetRoute) onNavigate(step.targetRoute);
              onNext();
            }}
          >
            {last ? '开始使用' : step.actionLabel}
            <ArrowRight className="h-4 w-4" />
          </button>
        </div>
      </div>
    </Overlay>
  );
}
