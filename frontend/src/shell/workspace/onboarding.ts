// The four-step welcome over the layout, shown until it is finished or dismissed once.
import { useCallback, useEffect, useState } from 'react';
import { GitBranch, MessageSquareText, Sparkles, UserPlus, type LucideIcon } from 'lucide-react';
import { readStored, writeStored } from '../../lib/storage';
import type { Route } from '../../lib/routes';

export const ONBOARDING_STORAGE_KEY = 'kithward:onboarding-completed';
export const ONBOARDING_DELAY_MS = 500;

export interface OnboardingStep {
  id: string;
  title: string;
  description: string;
  icon: string;
  actionLabel: string;
  targetRoute: Route | '';
}

export const ONBOARDING_STEPS: readonly OnboardingStep[] = [
  {
    id: 'welcome',
    title: '欢迎来到暖邻',
    description:
      '暖邻是一款本地优先的人际关系管理工具。你的所有数据都安全地存储在你的设备上，无需云端账号。让我们快速上手！',
    icon: 'Sparkles',
    actionLabel: '开始探索',
    targetRoute: '',
  },
  {
    id: 'add-people',
    title: '添加人物',
    description: '先添加几位你在意的人吧。你可以手动录入，或从通讯录快速导入。添加后，暖邻会帮你记录每个人脉的信息。',
    icon: 'UserPlus',
    actionLabel: '添加人物',
    targetRoute: 'persons',
  },
  {
    id: 'record-interaction',
    title: '记录联系',
    description: '每次重要沟通后，记录下互动详情。聊天、电话、饭局——类型不限。暖邻会帮你建立完整的人脉时间线。',
    icon: 'MessageSquareText',
    actionLabel: '记录互动',
    targetRoute: 'today',
  },
  {
    id: 'explore-graph',
    title: '探索关系图谱',
    description:
      '人物之间建立关系后，关系图谱会自动生长。你可以聚焦某个人，查看他的人际网络，也能发现谁是连接不同圈子的桥梁。',
    icon: 'GitBranch',
    actionLabel: '打开图谱',
    targetRoute: 'graph',
  },
];

export const STEP_ICONS: Readonly<Record<string, LucideIcon>> = { Sparkles, UserPlus, MessageSquareText, GitBranch };

const completed = () => readStored(ONBOARDING_STORAGE_KEY) !== null;
const markCompleted = () => writeStored(ONBOARDING_STORAGE_KEY, 'true');

export function useOnboarding() {
  const [open, setOpen] = useState(false);
  // Finished or dismissed, now or at an earlier launch: what waits for the welcome may show.
  const [done, setDone] = useState(completed);
  const [currentStep, setCurrentStep] = useState(0);

  useEffect(() => {
    if (completed()) return undefined;
    const timer = window.setTimeout(() => setOpen(true), ONBOARDING_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);

  const dismissOnboarding = useCallback(() => {
    markCompleted();
    setDone(true);
    setOpen(false);
    setCurrentStep(0);
  }, []);

  const completeStep = useCallback(() => {
    if (currentStep < ONBOARDING_STEPS.length - 1) {
      setCurrentStep(currentStep + 1);
      return;
    }
    markCompleted();
    setDone(true);
    setOpen(false);
    setCurrentStep(0);
  }, [currentStep]);

  return {
    open,
    done,
    currentStep,
    steps: ONBOARDING_STEPS,
    current: ONBOARDING_STEPS[currentStep],
    isLastStep: currentStep === ONBOARDING_STEPS.length - 1,
    completeStep,
    dismissOnboarding,
  };
}

export type Onboarding = ReturnType<typeof useOnboarding>;
