export { PublicCardView, type CardPerson } from './PublicCardView';
export { PublicCardQrButton } from './PublicCardQrButton';
export { buildCardSvg, cardFileName, type CardVariant } from './cardRules';
